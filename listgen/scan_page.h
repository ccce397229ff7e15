#pragma once
// The run's scan step, done while the page arrives: the sink the run's download writes the page
// through (page_file.h). The extension boxes are read once when the run starts (no user input is
// taken during a run, so they cannot change); each time the download says more of the page is in
// its file, the scan reads those bytes back from that very file and scans them, and each reference
// found goes at once to the list's line writer, which copies what lies in earlier pieces from the
// file too. So memory does not grow with the page or its references, no other file can take its
// place, and only the tail of the page is left to scan when its last byte comes.

#include "failures/file_error.h"
#include "listgen/list_writer.h"
#include "listgen/page_file.h"
#include "listgen/reference_scanner.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class PageScan final : public PageFile {
public:
    // Reads the boxes EDIT2 ... EDIT6 and sets entryCount to 0; the lines go to `list`, which must
    // outlive the scan, behind `typedBase` (typedPageBase's, UTF-8) or, after redirects, the
    // fetched page's base (listBase). The download goes on while `keepGoing` says so (empty: to its
    // end).
    PageScan(ListWriter& list, std::string typedBase, std::function<bool()> keepGoing = {},
             std::string localFile = std::string(pageFileName));
    PageScan(const PageScan&) = delete;
    PageScan& operator=(const PageScan&) = delete;

    // Where the page comes from: the list's base follows from it.
    void begin(std::optional<std::string> finalAddress) override;
    // Scans the page's bytes up to `end`, read back from its file. Gives why they could not be
    // read, if they could not: the list can no longer be complete, and the page is not scanned
    // further. A list that cannot be written is the list's own failure, not this one.
    std::optional<failures::FileError> arrived(std::uint64_t end) override;
    bool keepGoing() override { return !keepGoing_ || keepGoing_(); }

    // After the page's last bytes, all taken without a failure: the count and whether the list
    // overflowed, with entryCount set to the count.
    ScanResult finish();

    // Scans the stored page once more, from its file (kept open, so it is that very page even once
    // it has taken work.html's place), with its lines going to `list` behind the same base.
    // `keepGoing` is asked between pieces; when it says no, the scan stops and gives nothing.
    // Gives why the page could not be read as well.
    struct Rescan {
        std::optional<ScanResult> scan;              // nothing when stopped or unreadable
        std::optional<failures::FileError> failure;  // the page could not be read
    };
    Rescan rescan(ListWriter& list, const std::function<bool()>& keepGoing);

private:
    // Each reference found goes to `list` as its line, its bytes in earlier pieces read from the
    // page's file.
    ReferenceSink linesInto(ListWriter& list);
    // Reads exactly `length` bytes of the page from `offset`; false, with readError_ set, when
    // they cannot be read.
    bool readPage(std::uint64_t offset, std::size_t length, char* into);
    char* piece();

    ListWriter& list_;
    std::string typedBase_;
    std::string base_;  // the list's base, once the page has begun
    std::function<bool()> keepGoing_;
    ExtensionTexts extensions_;
    int readError_ = 0;
    std::uint64_t scanned_ = 0;  // the page's bytes scanned so far
    std::unique_ptr<char[]> piece_;
    ReferenceStream stream_;
};
