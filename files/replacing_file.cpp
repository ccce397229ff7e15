#include "files/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace files {

mode_t newFilePermissions()
{
    // umask() can only be read by setting it; the program has one thread, so putting it back at
    // once is safe.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::optional<ReplacingFile> ReplacingFile::create(const std::string& target, FileError& error)
{
    std::string name = target + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = FileError{"cannot create", target, errno};
        return std::nullopt;
    }
    return ReplacingFile(target, std::move(name), fd);
}

ReplacingFile::ReplacingFile(std::string target, std::string tempPath, int fd)
    : target_(std::move(target)), tempPath_(std::move(tempPath)), fd_(fd)
{
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : target_(std::move(other.target_)), tempPath_(std::move(other.tempPath_)), fd_(other.fd_),
      error_(std::move(other.error_))
{
    // The moved-from object owns no file any more.
    other.fd_ = -1;
    other.tempPath_.clear();
}

ReplacingFile::~ReplacingFile()
{
    discard();
}

bool ReplacingFile::write(std::string_view bytes)
{
    if (error_ || fd_ < 0)
        return false;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write", errno);
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool ReplacingFile::commit(mode_t mode)
{
    if (error_ || fd_ < 0)
        return false;
    if (::fchmod(fd_, mode) != 0) {
        fail("cannot set the permissions of", errno);
        discard();
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        fail("cannot write", errno);
        discard();
        return false;
    }
    // The rename replaces the file in one step: before it the earlier version is whole, after it
    // the new one. Nothing is forced to disk first; that would wait for everything the run has
    // written so far, the downloaded page included.
    if (std::rename(tempPath_.c_str(), target_.c_str()) != 0) {
        fail("cannot replace", errno);
        discard();
        return false;
    }
    tempPath_.clear();  // it is the target now
    return true;
}

// Failures name the target, the file the user knows; the temporary name means nothing to them.
void ReplacingFile::fail(std::string_view action, int number)
{
    if (!error_)
        error_ = FileError{std::string(action), target_, number};
}

void ReplacingFile::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty())
        ::unlink(tempPath_.c_str());
    tempPath_.clear();
}

}  // namespace files
