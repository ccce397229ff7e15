/*
 * Fills a temporary file next to the target and renames it over the target at the end. fd_ (-1
 * when closed) and tempPath_ (empty when nothing is to be removed) say what the object still owns,
 * and discard() releases just that, so it can follow any step and the destructor can repeat it.
 * The first failure stays in error_ and makes later write() and commit() calls give false.
 */
#include "http/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "http/readable_text.h"

namespace FB::detail {

namespace {

std::string describe(std::string_view what, const std::string& path, int errorNumber) {
    std::string text(what);
    text += ' ';
    text += path;
    text += ": ";
    text += std::strerror(errorNumber);
    return readableText(text);
}

mode_t newFilePermissions() {
    // umask() can only be read by setting it; it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::optional<ReplacingFile> ReplacingFile::create(std::string_view target, std::string& error) {
    const std::filesystem::path targetPath(target);
    // A path such as "pages/" ends in no file name and is refused here.
    if (target.empty() || !targetPath.has_filename()) {
        error = readableText("no file name to save the page under: \"" + std::string(target) + "\"");
        return std::nullopt;
    }
    const std::string pattern = targetPath.string() + ".XXXXXX";
    // mkostemp() writes the chosen name over the six X's, so it needs a writable copy ending in a
    // null byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = describe("cannot create a temporary file for", targetPath.string(), errno);
        return std::nullopt;
    }
    return ReplacingFile(targetPath.string(), std::string(name.data()), fd);
}

ReplacingFile::ReplacingFile(std::string target, std::string tempPath, int fd)
    : target_(std::move(target)), tempPath_(std::move(tempPath)), fd_(fd) {}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : target_(std::move(other.target_)),
      tempPath_(std::move(other.tempPath_)),
      fd_(other.fd_),
      error_(std::move(other.error_)) {
    // The moved-from object owns no file any more.
    other.fd_ = -1;
    other.tempPath_.clear();
}

ReplacingFile::~ReplacingFile() {
    discard();
}

bool ReplacingFile::write(const char* data, size_t size) {
    if (!error_.empty() || fd_ < 0) return false;
    while (size > 0) {
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", tempPath_, errno);
            return false;
        }
        // write() may take fewer bytes than asked for; the loop goes on with the rest.
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool ReplacingFile::commit() {
    if (!error_.empty() || fd_ < 0) return false;
    // mkostemp() gives access to the owner alone; with a umask of 022 this widens it to 0644,
    // while the descriptor is still open.
    if (::fchmod(fd_, newFilePermissions()) != 0) {
        fail("cannot set the permissions of", tempPath_, errno);
        discard();
        return false;
    }
    const int fd = fd_;
    // Cleared before close(), so that discard() after a failed close does not close the number
    // again, when it may already stand for another file.
    fd_ = -1;
    // close() is where a file system may report a write it could not complete.
    if (::close(fd) != 0) {
        fail("cannot write", tempPath_, errno);
        discard();
        return false;
    }
    if (std::rename(tempPath_.c_str(), target_.c_str()) != 0) {
        fail("cannot replace", target_, errno);
        discard();
        return false;
    }
    tempPath_.clear();  // it is the target now
    return true;
}

void ReplacingFile::fail(std::string_view what, const std::string& path, int errorNumber) {
    if (error_.empty()) error_ = describe(what, path, errorNumber);
}

void ReplacingFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
}

}  // namespace FB::detail
