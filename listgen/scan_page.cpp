/*
 * Scans a page in order, in pieces of at most 64 KiB read back from its own file, through a stream
 * that hands each reference to a list writer. begin() fixes the base, arrived() advances the scan
 * to each new end, and finish() closes the stream and publishes the count; rescan() repeats the
 * work with a fresh stream for another list. Both passes share one buffer, one stored error number
 * and entryCount.
 */
#include "listgen/scan_page.h"

#include "listgen/edit_boxes.h"
#include "listgen/page_base.h"
#include "listgen/reference_list.h"
#include "listgen/run_files.h"
#include "trace/run_trace.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

ExtensionTexts readExtensionBoxes()
{
    ExtensionTexts texts;
    for (std::size_t box = 0; box < texts.size(); ++box)
        texts[box] = FE::GETWINDOWTEXT(*extensionBoxes[box]);
    return texts;
}

// Passes its argument through so that the reset can run inside the constructor's initializer list,
// before stream_ is built.
const ExtensionTexts& withCountReset(const ExtensionTexts& extensions)
{
    entryCount = 0;
    return extensions;
}

failures::FileError unreadablePage(int number)
{
    return failures::FileError{"cannot read", std::string(pageFileName), number};
}

// How much of the page is read back from its file at a time: a buffer that holds the decoder's
// pieces whole and keeps the run's memory small; a read costs microseconds against the page cache.
constexpr std::size_t pieceBytes = 64 * 1024;

}  // namespace

PageScan::PageScan(ListWriter& list, std::string typedBase, std::function<bool()> keepGoing,
                   std::string localFile)
    : PageFile(std::move(localFile)), list_(list), typedBase_(std::move(typedBase)),
      keepGoing_(std::move(keepGoing)), extensions_(readExtensionBoxes()),
      stream_(withCountReset(extensions_), linesInto(list))
{
}

ReferenceSink PageScan::linesInto(ListWriter& list)
{
    // The lambda holds this, so a stream built on this sink must not outlive the PageScan.
    PageBytes fromPage = [this](std::uint64_t offset, std::size_t length, char* into) {
        return readPage(offset, length, into);
    };
    return [&list, fromPage = std::move(fromPage)](const FoundReference& reference) {
        return list.writeLine(reference, fromPage);
    };
}

void PageScan::begin(std::optional<std::string> finalAddress)
{
    base_ = listBase(typedBase_, finalAddress);
    list_.setBaseAddress(base_);
}

char* PageScan::piece()
{
    if (!piece_)
        piece_ = std::make_unique<char[]>(pieceBytes);
    return piece_.get();
}

std::optional<failures::FileError> PageScan::arrived(std::uint64_t end)
{
    while (scanned_ < end) {
        // With 150000 new bytes the pieces are 65536, 65536 and 18928; the minimum is taken in 64
        // bits before it is narrowed.
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(end - scanned_, pieceBytes));
        // readError_ serves both failures, since feed() can reach readPage() again through the
        // sink when a line needs earlier bytes.
        if (!readPage(scanned_, length, piece()) ||
            !stream_.feed(std::string_view(piece(), length)))
            return unreadablePage(readError_);
        scanned_ += length;
    }
    return std::nullopt;
}

bool PageScan::readPage(std::uint64_t offset, std::size_t length, char* into)
{
    std::size_t done = 0;
    while (done < length) {
        // pread takes its own offset and leaves the file position alone, so reading back does not
        // disturb writes through the same descriptor; a short read continues at done.
        const ssize_t got =
            ::pread(descriptor(), into + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // A page that ends before bytes it already gave is as unreadable as an I/O error.
            readError_ = got < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

ScanResult PageScan::finish()
{
    // A read-back that failed was reported by arrived() and ended the page.
    const ScanResult result = stream_.finish().value();
    entryCount = static_cast<std::int16_t>(result.count);
    trace::runStep("scan-done");
    return result;
}

PageScan::Rescan PageScan::rescan(ListWriter& list, const std::function<bool()>& keepGoing)
{
    Rescan outcome;
    if (scanned_ == 0)
        return {ScanResult{}, std::nullopt};  // no byte came: an empty page
    list.setBaseAddress(base_);
    ReferenceStream again(extensions_, linesInto(list));
    for (std::uint64_t offset = 0;;) {
        if (keepGoing && !keepGoing())
            return outcome;
        const ssize_t got = ::pread(descriptor(), piece(), pieceBytes, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            outcome.failure = unreadablePage(errno);
            return outcome;
        }
        if (got == 0)
            break;
        if (!again.feed(std::string_view(piece(), static_cast<std::size_t>(got)))) {
            // The failing read happened inside readPage(), which saved its number; errno may have
            // changed since.
            outcome.failure = unreadablePage(readError_);
            return outcome;
        }
        offset += static_cast<std::uint64_t>(got);
    }
    outcome.scan = again.finish();
    // Only a pass that reaches the end of the file changes entryCount; a stopped or failed one
    // leaves the earlier count.
    entryCount = static_cast<std::int16_t>(outcome.scan->count);
    return outcome;
}
