#pragma once
// The run's scan step, done while the page arrives: the extension boxes are read once when the run
// starts (no user input is taken during a run, so they cannot change), each piece of the body is
// scanned as the download writes it, and only the tail of the page is left to scan when its last
// byte comes. A reference that spans pieces is read back from the very file the download writes,
// so memory does not grow with the page and no other file can take its place.

#include "files/file_error.h"
#include "listgen/reference_list.h"
#include "listgen/reference_scanner.h"

#include <optional>
#include <string_view>

class PageScan {
public:
    // Creates `list` anew, reads the boxes EDIT2 ... EDIT6 and sets entryCount to 0.
    explicit PageScan(ReferenceList& list);
    PageScan(const PageScan&) = delete;
    PageScan& operator=(const PageScan&) = delete;

    // The next piece of the page, already written to `pageFd`. Gives why the page could not be
    // read back, if it could not: the entries can no longer be complete, and the page is not
    // scanned further.
    std::optional<files::FileError> take(std::string_view piece, int pageFd);

    // After the page's last piece, every piece taken without a failure: the count and whether the
    // list overflowed, with entryCount set to the count.
    ScanResult finish();

private:
    bool readBack(std::uint64_t offset, std::size_t length, std::string& into);

    int pageFd_ = -1;
    int readError_ = 0;
    ReferenceStream stream_;
};
