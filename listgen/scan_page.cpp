#include "listgen/scan_page.h"

#include "listgen/edit_boxes.h"
#include "listgen/run_files.h"

#include <cerrno>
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

ReferenceList& emptied(ReferenceList& list)
{
    list.assign(referenceListCapacity, std::string());
    entryCount = 0;
    return list;
}

}  // namespace

PageScan::PageScan(ReferenceList& list)
    : stream_(readExtensionBoxes(), emptied(list),
              [this](std::uint64_t offset, std::size_t length, std::string& into) {
                  return readBack(offset, length, into);
              })
{
}

std::optional<files::FileError> PageScan::take(std::string_view piece, int pageFd)
{
    pageFd_ = pageFd;
    if (stream_.feed(piece))
        return std::nullopt;
    return files::FileError{"cannot read", std::string(pageFileName), readError_};
}

bool PageScan::readBack(std::uint64_t offset, std::size_t length, std::string& into)
{
    into.resize(length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got =
            ::pread(pageFd_, into.data() + done, length - done, static_cast<off_t>(offset + done));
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
