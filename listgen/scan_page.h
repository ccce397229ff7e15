#pragma once
// The run's scan step, done while the page arrives: the extension boxes are read once when the run
// starts (no user input is taken during a run, so they cannot change), each piece of the body is
// scanned as the download writes it, and each reference found goes at once to the list's line
// writer, which copies what lies in earlier pieces from the very file the download writes. So
// memory does not grow with the page or its references, no other file can take its place, and
// only the tail of the page is left to scan when its last byte comes.

#include "failures/file_error.h"
#include "listgen/list_writer.h"
#include "listgen/reference_scanner.h"

#include <functional>
#include <optional>
#include <string_view>

class PageScan {
public:
    // Reads the boxes EDIT2 ... EDIT6 and sets entryCount to 0; the lines go to `list`, which must
    // outlive the scan.
    explicit PageScan(ListWriter& list);
    PageScan(const PageScan&) = delete;
    PageScan& operator=(const PageScan&) = delete;
    ~PageScan();

    // The next piece of the page, already written to `pageFd`. Gives why the page could not be
    // read back, if it could not: the list can no longer be complete, and the page is not scanned
    // further. A list that cannot be written is the list's own failure, not this one.
    std::optional<failures::FileError> take(std::string_view piece, int pageFd);

    // After the page's last piece, every piece taken without a failure: the count and whether the
    // list overflowed, with entryCount set to the count.
    ScanResult finish();

    // Scans the page the pieces made up once more, from the file they were written to (kept open,
    // so it is that very page even once it has taken work.html's place), with its lines going to
    // `list`. `keepGoing` is asked between pieces; when it says no, the scan stops and gives
    // nothing. Gives why the page could not be read as well.
    struct Rescan {
        std::optional<ScanResult> scan;           // nothing when stopped or unreadable
        std::optional<failures::FileError> failure;  // the page could not be read
    };
    Rescan rescan(ListWriter& list, const std::function<bool()>& keepGoing);

private:
    // Each reference found goes to `list` as its line, its bytes in earlier pieces read from the
    // page's file.
    ReferenceSink linesInto(ListWriter& list);
    bool readPage(std::uint64_t offset, std::size_t length, char* into);

    ExtensionTexts extensions_;
    int pageFd_ = -1;  // a duplicate of the download's descriptor, which goes at its commit
    int readError_ = 0;
    ReferenceStream stream_;
};
