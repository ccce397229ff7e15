#include "listgen/scan_page.h"

#include "listgen/edit_boxes.h"
#include "listgen/reference_list.h"
#include "listgen/run_files.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

ExtensionTexts readExtensionBoxes()
{
    ExtensionTexts texts;
    for (std::size_t box = 0; box < texts.size(); ++box)
        texts[box] = FE::GETWINDOWTEXT(*extensionBoxes[box]);
    return texts;
}

const ExtensionTexts& withCountReset(const ExtensionTexts& extensions)
{
    entryCount = 0;
    return extensions;
}

failures::FileError unreadablePage(int number)
{
    return failures::FileError{"cannot read", std::string(pageFileName), number};
}

// How much of the saved page a rescan reads at a time.
constexpr std::size_t rescanPieceSize = 1 << 20;

}  // namespace

PageScan::PageScan(ListWriter& list)
    : extensions_(readExtensionBoxes()), stream_(withCountReset(extensions_), linesInto(list))
{
}

ReferenceSink PageScan::linesInto(ListWriter& list)
{
    PageBytes fromPage = [this](std::uint64_t offset, std::size_t length, char* into) {
        return readPage(offset, length, into);
    };
    return [&list, fromPage = std::move(fromPage)](const FoundReference& reference) {
        return list.writeLine(reference, fromPage);
    };
}

PageScan::~PageScan()
{
    if (pageFd_ >= 0)
        ::close(pageFd_);
}

std::optional<failures::FileError> PageScan::take(std::string_view piece, int pageFd)
{
    if (pageFd_ < 0) {
        pageFd_ = ::fcntl(pageFd, F_DUPFD_CLOEXEC, 0);
        if (pageFd_ < 0)
            return unreadablePage(errno);
    }
    if (stream_.feed(piece))
        return std::nullopt;
    return unreadablePage(readError_);
}

bool PageScan::readPage(std::uint64_t offset, std::size_t length, char* into)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got =
            ::pread(pageFd_, into + done, length - done, static_cast<off_t>(offset + done));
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
    // A read-back that failed was reported by take() and ended the page's pieces.
    const ScanResult result = stream_.finish().value();
    entryCount = static_cast<std::int16_t>(result.count);
    return result;
}

PageScan::Rescan PageScan::rescan(ListWriter& list, const std::function<bool()>& keepGoing)
{
    Rescan outcome;
    if (pageFd_ < 0)
        return {ScanResult{}, std::nullopt};  // no piece came: an empty page
    ReferenceStream again(extensions_, linesInto(list));
    const auto piece = std::make_unique<char[]>(rescanPieceSize);
    for (std::uint64_t offset = 0;;) {
        if (keepGoing && !keepGoing())
            return outcome;
        const ssize_t got =
            ::pread(pageFd_, piece.get(), rescanPieceSize, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            outcome.failure = unreadablePage(errno);
            return outcome;
        }
        if (got == 0)
            break;
        if (!again.feed(std::string_view(piece.get(), static_cast<std::size_t>(got)))) {
            outcome.failure = unreadablePage(readError_);
            return outcome;
        }
        offset += static_cast<std::uint64_t>(got);
    }
    outcome.scan = again.finish();
    entryCount = static_cast<std::int16_t>(outcome.scan->count);
    return outcome;
}
