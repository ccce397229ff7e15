// The run's scan step: the boxes and work.html around the pure core. The page is mapped read-only
// (or, where it cannot be mapped, read in large blocks), so it is scanned whole whatever its size
// and never written to.

#include "listgen/scan_page.h"

#include "listgen/edit_boxes.h"
#include "listgen/reference_scanner.h"
#include "listgen/run_files.h"

#include <cerrno>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

files::FileError readFailure(int error)
{
    return files::FileError{"cannot read", std::string(pageFileName), error};
}

// The bytes of an open file, mapped while this lasts, or read into memory when the file cannot be
// mapped (a pipe or another special file).
class PageBytes {
public:
    PageBytes() = default;
    PageBytes(const PageBytes&) = delete;
    PageBytes& operator=(const PageBytes&) = delete;
    ~PageBytes()
    {
        if (mapped_ != nullptr)
            ::munmap(mapped_, mappedSize_);
    }

    // Gives what failed, or nothing on success.
    std::optional<files::FileError> load(int fd)
    {
        struct stat status {};
        if (::fstat(fd, &status) != 0)
            return readFailure(errno);
        if (S_ISREG(status.st_mode)) {
            if (status.st_size == 0)
                return {};  // an empty page: nothing to map
            const auto size = static_cast<std::size_t>(status.st_size);
            void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED) {
                mapped_ = mapped;
                mappedSize_ = size;
                // A hint for the kernel's read-ahead; the scan is the same without it.
                ::madvise(mapped_, mappedSize_, MADV_SEQUENTIAL);
                return {};
            }
        }
        return readAll(fd);
    }

    std::string_view view() const
    {
        if (mapped_ != nullptr)
            return {static_cast<const char*>(mapped_), mappedSize_};
        return read_;
    }

private:
    std::optional<files::FileError> readAll(int fd)
    {
        constexpr std::size_t blockSize = std::size_t{1} << 20;
        for (;;) {
            const std::size_t used = read_.size();
            read_.resize(used + blockSize);
            const ssize_t got = ::read(fd, read_.data() + used, blockSize);
            if (got < 0) {
                const int error = errno;
                read_.resize(used);
                if (error == EINTR)
                    continue;
                read_.clear();
                return readFailure(error);
            }
            read_.resize(used + static_cast<std::size_t>(got));
            if (got == 0)
                return {};
        }
    }

    void* mapped_ = nullptr;
    std::size_t mappedSize_ = 0;
    std::string read_;
};

ExtensionTexts readExtensionBoxes()
{
    return {FE::GETWINDOWTEXT(EDIT2), FE::GETWINDOWTEXT(EDIT3), FE::GETWINDOWTEXT(EDIT4),
            FE::GETWINDOWTEXT(EDIT5), FE::GETWINDOWTEXT(EDIT6)};
}

}  // namespace

ScanOutcome scanPage(ReferenceList& list, const files::UniqueFd& page)
{
    list.assign(referenceListCapacity, std::string());
    entryCount = 0;
    ScanOutcome outcome;

    // No user input is taken during a run, so the boxes cannot change while the page is scanned.
    const ExtensionTexts extensions = readExtensionBoxes();

    PageBytes bytes;
    outcome.failure = bytes.load(page.get());
    if (outcome.failure) {
        return outcome;
    }
    const ScanResult result = scanReferences(bytes.view(), extensions, list);
    entryCount = static_cast<std::int16_t>(result.count);
    outcome.count = result.count;
    outcome.overflowed = result.overflowed;
    return outcome;
}
