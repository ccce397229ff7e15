#pragma once
// The list writer: turns each collected reference into an address and writes the addresses, one
// per line, to LIST.TXT.
//
// The lines go to a new version of the list beside it (files/replacing_file.h), which takes the
// list's place only at commit, so LIST.TXT is either the earlier file, untouched, or a run's whole
// list. A run writes each line as the scan finds its reference, while the page arrives, so nothing
// is left for the end but the commit; a reference is copied from the page's file in pieces, never
// held whole, so memory does not grow with what the references hold. Nothing is decoded, checked
// or trimmed; every byte goes out as the page had it.

#include "failures/file_error.h"
#include "files/replacing_file.h"
#include "listgen/reference_list.h"
#include "listgen/reference_resolver.h"
#include "listgen/reference_scanner.h"
#include "listgen/run_files.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Reads `length` bytes of the page from `offset` into `into`; false when they cannot be read.
using PageBytes = std::function<bool(std::uint64_t offset, std::size_t length, char* into)>;

class ListWriter {
public:
    // The new version is made when the first line is written, so a run that finds nothing never
    // touches `listFile`. Lines gather in a buffer of `bufferSize` bytes and go out in large
    // writes; a long reference passes through it in pieces.
    static constexpr std::size_t defaultBufferSize = 256 * 1024;
    explicit ListWriter(std::string listFile = std::string(listFileName),
                        std::size_t bufferSize = defaultBufferSize);
    ListWriter(const ListWriter&) = delete;
    ListWriter& operator=(const ListWriter&) = delete;

    // What relative references are put behind; set before the first line is written (after
    // redirects the page's directory is known only once its answer has begun).
    void setBaseAddress(std::string baseAddress) { baseAddress_ = std::move(baseAddress); }

    // Writes the line of a reference whose bytes are all at hand.
    void writeLine(std::string_view entry);
    // Writes the line of a reference the scan found, reading its bytes in earlier chunks through
    // `fromPage`. Gives false only when the page could not be read; a list that cannot be written
    // is kept as failure() and its later lines are not written.
    bool writeLine(const FoundReference& reference, const PageBytes& fromPage);

    // When the disk runs short while the page is still arriving, the new version gives way to the
    // page, and lackedSpace() then tells that the list is to be made again once the page is saved.
    void giveWayToThePage();

    // Puts the lines in the list's place, keeping the mode of the list it replaces. Gives what
    // failed, or nothing.
    std::optional<failures::FileError> commit();

    const std::optional<failures::FileError>& failure() const { return failure_; }
    // Whether the list failed for want of space, so that it may fit once space is freed.
    bool lackedSpace() const;
    int lines() const { return lines_; }

private:
    bool start();
    void put(std::string_view bytes);
    bool copyFromPage(std::uint64_t offset, std::uint64_t length, const PageBytes& fromPage);
    bool flush();
    void failWith(const failures::FileError& error);

    std::string baseAddress_;
    std::string listFile_;
    std::optional<files::ReplacingFile> file_;
    bool givesWay_ = false;
    std::optional<failures::FileError> failure_;
    std::size_t bufferSize_;
    std::unique_ptr<char[]> buffer_;
    std::size_t buffered_ = 0;
    int lines_ = 0;
};

// The whole-list form: replaces entries 0 to count - 1 by their resolved form and writes each as
// one line ending in "\n" to `listFile` in the working directory. A list file its owner made
// read-only is not replaced. Gives what failed, or nothing on success.
std::optional<failures::FileError>
writeList(ReferenceList& list, int count, std::string_view baseAddress,
          const std::string& listFile = std::string(listFileName));
