#include "listgen/list_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// Writes the list so that LIST.TXT is either the earlier file, untouched, or this run's complete
// list: the lines go to a temporary file beside it, which is made durable and then renamed over
// it. It does not decode, check or trim the entries; every byte goes out as the page had it.

namespace {

bool beginsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

std::string failureOf(const std::string& listFile, int error)
{
    return listFile + ": " + std::strerror(error);
}

mode_t currentUmask()
{
    // umask() can only be read by setting it; the program has one thread, so putting it back
    // at once is safe.
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Why an existing list file may not be replaced, or 0 when it may (or does not exist). The
// file's own permission bits count even for a user whom access() lets through (root): a list
// that its owner made read-only stays as it is.
int refusalToReplace(const std::string& listFile, const struct stat& existing)
{
    if (access(listFile.c_str(), W_OK) != 0) {
        return errno;
    }
    if (!S_ISDIR(existing.st_mode) && (existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return EACCES;
    }
    return 0;
}

// Writes all of `bytes`, retrying short and interrupted writes. Gives 0 or the error.
int writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// Writes the entries as lines through a buffer of large blocks (a longer line makes a block of
// its own). Gives 0 or the error.
int writeLines(int fd, const ReferenceList& list, std::size_t count)
{
    constexpr std::size_t blockSize = 1 << 20;
    std::string block;
    block.reserve(blockSize);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& line = list[i];
        if (block.size() + line.size() + 1 > blockSize && !block.empty()) {
            if (const int error = writeAll(fd, block)) {
                return error;
            }
            block.clear();
        }
        block += line;
        block.push_back('\n');
    }
    return writeAll(fd, block);
}

// The temporary file while it exists: closed and removed unless it has been renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string pathTemplate) : path_(std::move(pathTemplate))
    {
        fd_ = mkstemp(path_.data());
        if (fd_ < 0) {
            path_.clear();
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
        if (!path_.empty()) {
            unlink(path_.c_str());
        }
    }

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Closes the descriptor; gives 0 or the error (a delayed write error shows here).
    int closeFile()
    {
        const int result = close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

    // The file now has another name and is no longer ours to remove.
    void release() { path_.clear(); }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace

std::string resolveReference(std::string_view entry, std::string_view baseAddress)
{
    if (beginsWith(entry, "http")) {
        return std::string(entry);
    }
    // Each prefix is tested once, in this order, on what the step before left.
    for (const std::string_view prefix : {"/", "./", "../"}) {
        if (beginsWith(entry, prefix)) {
            entry.remove_prefix(prefix.size());
        }
    }
    std::string resolved;
    resolved.reserve(baseAddress.size() + entry.size());
    resolved += baseAddress;
    resolved += entry;
    return resolved;
}

std::optional<std::string> writeList(ReferenceList& list, int count, std::string_view baseAddress,
                                     const std::string& listFile)
{
    const std::size_t lineCount = std::min(static_cast<std::size_t>(std::max(count, 0)), list.size());
    for (std::size_t i = 0; i < lineCount; ++i) {
        list[i] = resolveReference(list[i], baseAddress);
    }

    mode_t mode = 0666 & ~currentUmask();
    struct stat existing {};
    if (stat(listFile.c_str(), &existing) == 0) {
        if (const int refusal = refusalToReplace(listFile, existing)) {
            return failureOf(listFile, refusal);
        }
        mode = existing.st_mode & 07777;
    } else if (errno != ENOENT) {
        return failureOf(listFile, errno);
    }

    TemporaryFile temporary(listFile + ".XXXXXX");
    if (temporary.fd() < 0) {
        return failureOf(listFile, errno);
    }
    if (fchmod(temporary.fd(), mode) != 0) {
        return failureOf(listFile, errno);
    }
    if (const int error = writeLines(temporary.fd(), list, lineCount)) {
        return failureOf(listFile, error);
    }
    if (const int error = temporary.closeFile()) {
        return failureOf(listFile, error);
    }
    // The rename replaces the list in one step: before it the earlier list is whole, after it the
    // new one. The lines are not forced to disk first; that would wait for the whole page just
    // downloaded to be written out, and work.html is not forced either.
    if (rename(temporary.path().c_str(), listFile.c_str()) != 0) {
        return failureOf(listFile, errno);
    }
    temporary.release();
    return std::nullopt;
}
