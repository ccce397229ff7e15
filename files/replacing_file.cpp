#include "files/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace files {
namespace {

bool namedFromTheStart = false;
int failingPermissionChanges = 0;

// The hidden names that exist at this moment, for the process's exit: the toolkit ends the program
// with exit(1) when its display goes away, which runs atexit handlers but unwinds no stack, so no
// destructor removes them; and an end that must skip the libraries' destructors (the proxy
// lookup's, while libproxy loads its modules) goes through quick_exit, which runs only the
// at_quick_exit handlers. Plain arrays, so that nothing of the registry is destroyed before the
// handler runs; the pid keeps a forked child that exits from removing its parent's files.
constexpr int hiddenNameSlots = 16;
char hiddenNames[hiddenNameSlots][PATH_MAX];
pid_t hiddenNamesOwner = 0;

void removeHiddenNamesAtExit()
{
    if (::getpid() != hiddenNamesOwner)
        return;
    for (char* name : hiddenNames)
        if (name[0] != '\0')
            ::unlink(name);
}

void rememberHiddenName(const std::string& path)
{
    static const bool registered = [] {
        hiddenNamesOwner = ::getpid();
        return std::atexit(removeHiddenNamesAtExit) == 0 &&
               std::at_quick_exit(removeHiddenNamesAtExit) == 0;
    }();
    if (!registered || path.size() >= PATH_MAX)
        return;
    for (char* name : hiddenNames)
        if (name[0] == '\0') {
            std::memcpy(name, path.c_str(), path.size() + 1);
            return;
        }
}

void forgetHiddenName(const std::string& path)
{
    for (char* name : hiddenNames)
        if (path == name) {
            name[0] = '\0';
            return;
        }
}

// The new versions that give way to other writes short of space.
std::vector<ReplacingFile*>& givingWay()
{
    static std::vector<ReplacingFile*> files;
    return files;
}

void stopGivingWay(const ReplacingFile* file)
{
    auto& files = givingWay();
    files.erase(std::remove(files.begin(), files.end(), file), files.end());
}

// The built program under test takes the switch from its environment, as it takes nothing else.
bool namedFromTheStartForTheProgramUnderTest()
{
    static const bool named = [] {
        const char* value = std::getenv("TOVANEL_INTERNAL_NAMED_TEMPORARY_FILES");
        return value != nullptr && std::string_view(value) == "1";
    }();
    return named;
}

// Where the file system keeps no permission bits, setting them fails with one of these.
bool permissionBitsNotKept(int number)
{
    return number == EPERM || number == ENOSYS || number == EOPNOTSUPP;
}

int setPermissions(int fd, mode_t mode)
{
    if (failingPermissionChanges != 0) {
        errno = failingPermissionChanges;
        return -1;
    }
    return ::fchmod(fd, mode);
}

std::vector<int>& replacedVersions()
{
    static std::vector<int> descriptors;
    return descriptors;
}

// How often the program has let go of a file's blocks: a new version that was not committed, or
// the replaced versions it held.
std::uint64_t& spaceReturns()
{
    static std::uint64_t count = 0;
    return count;
}

// The folder of `target` and its last component ("work.html" -> ".", "work.html").
std::pair<std::string, std::string> splitPath(const std::string& target)
{
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos)
        return {".", target};
    return {slash == 0 ? "/" : target.substr(0, slash), target.substr(slash + 1)};
}

// A hidden name beside the target that no other file has at the moment: ".work.html.Ab3xQz".
std::string hiddenNameFor(const std::string& directory, const std::string& name)
{
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string hidden = directory + "/." + name + ".";
    for (int i = 0; i < 6; ++i)
        hidden += letters[pick(generator)];
    return hidden;
}

// Why `target` may not be replaced (it exists and its owner made it read-only, or access()
// refuses writing it), or nothing when it may or does not exist.
std::optional<failures::FileError> refusalToReplace(const std::string& target)
{
    struct stat existing {};
    if (::stat(target.c_str(), &existing) != 0)
        return std::nullopt;  // nothing to protect; creating the new version tells the rest
    if (::access(target.c_str(), W_OK) != 0)
        return failures::FileError{"cannot replace", target, errno, errno == EACCES};
    if (!S_ISDIR(existing.st_mode) && (existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return failures::FileError{"cannot replace", target, EACCES, true};
    return std::nullopt;
}

// Where the mask cannot be read, the files are made for their owner alone: never more open than
// the user asked for.
constexpr mode_t unknownUmask = 077;

// The process's file mode creation mask, from the "Umask:" line of /proc/self/status.
std::optional<mode_t> currentUmask()
{
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string status;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        status.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    constexpr std::string_view label = "\nUmask:";
    const std::size_t at = status.find(label);
    if (at == std::string::npos)
        return std::nullopt;
    std::size_t digit = status.find_first_not_of(" \t", at + label.size());
    mode_t mask = 0;
    int digits = 0;
    for (; digit < status.size() && status[digit] >= '0' && status[digit] <= '7'; ++digit) {
        mask = static_cast<mode_t>(mask * 8 + static_cast<mode_t>(status[digit] - '0'));
        ++digits;
    }
    if (digits == 0 || digits > 4)
        return std::nullopt;
    return mask & 0777;
}

// A folder removed while a program still works in it has no links left, and creating or linking
// a file in it fails with EPERM for an unnamed file and ENOENT for a named one: neither says what
// happened.
failures::FileError failureIn(const std::string& directory, std::string action,
                              const std::string& target, int number)
{
    struct stat folder {};
    if (::stat(directory.c_str(), &folder) == 0 && folder.st_nlink == 0)
        return failures::FileError{std::move(action), target, ENOENT, false, true};
    return failures::FileError{std::move(action), target, number};
}

}  // namespace

namespace internal {
void forceNamedTemporaryFiles(bool force)
{
    namedFromTheStart = force;
}

void failPermissionChangesWith(int number)
{
    failingPermissionChanges = number;
}
}  // namespace internal

bool releaseReplacedVersions()
{
    const bool held = !replacedVersions().empty();
    if (held)
        ++spaceReturns();
    for (const int descriptor : replacedVersions())
        ::close(descriptor);
    replacedVersions().clear();
    return held;
}

mode_t newFilePermissions()
{
    // umask() reads the mask only by setting it, and the process has threads of its own (the
    // toolkit's event reader and D-Bus threads, libcurl's resolver) that may create files in the
    // moment between setting and restoring it; the kernel shows it without changing it.
    const mode_t mask = currentUmask().value_or(unknownUmask);
    return 0666 & ~mask;
}

std::optional<ReplacingFile> ReplacingFile::create(const std::string& target,
                                                   failures::FileError& error)
{
    if (auto refusal = refusalToReplace(target)) {
        error = *refusal;
        return std::nullopt;
    }
    auto [directory, name] = splitPath(target);
    if (!namedFromTheStart && !namedFromTheStartForTheProgramUnderTest()) {
        const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0)
            return ReplacingFile(target, directory, std::string(), fd);
        // Only a file system without unnamed files falls back; any other refusal is the answer.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            error = failureIn(directory, "cannot create", target, errno);
            return std::nullopt;
        }
    }
    std::string hidden = directory + "/." + name + ".XXXXXX";
    const int fd = ::mkostemp(hidden.data(), O_CLOEXEC);
    if (fd < 0) {
        error = failureIn(directory, "cannot create", target, errno);
        return std::nullopt;
    }
    rememberHiddenName(hidden);
    return ReplacingFile(target, directory, std::move(hidden), fd);
}

ReplacingFile::ReplacingFile(std::string target, std::string directory, std::string hiddenPath,
                             int fd)
    : target_(std::move(target)), directory_(std::move(directory)),
      hiddenPath_(std::move(hiddenPath)), fd_(fd), spaceReturnsSeen_(spaceReturns())
{
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : target_(std::move(other.target_)), directory_(std::move(other.directory_)),
      hiddenPath_(std::move(other.hiddenPath_)), fd_(other.fd_), committed_(other.committed_),
      error_(std::move(other.error_)), givesWay_(other.givesWay_),
      spaceReturnsSeen_(other.spaceReturnsSeen_)
{
    // The moved-from object owns no file any more.
    other.fd_ = -1;
    other.hiddenPath_.clear();
    if (givesWay_)
        std::replace(givingWay().begin(), givingWay().end(), &other, this);
    other.givesWay_ = false;
}

ReplacingFile::~ReplacingFile()
{
    discard();
}

void ReplacingFile::giveWayToOtherWrites()
{
    if (givesWay_ || fd_ < 0 || committed_)
        return;
    givesWay_ = true;
    givingWay().push_back(this);
}

namespace {

// Frees what the program holds for `writer`, a write short of space: the replaced versions kept
// for speed, and the new versions that give way (other than `writer` itself). Gives whether
// anything was freed.
bool freeSpaceFor(const ReplacingFile* writer)
{
    bool freed = releaseReplacedVersions();
    std::vector<ReplacingFile*> others;
    for (ReplacingFile* file : givingWay())
        if (file != writer)
            others.push_back(file);
    for (ReplacingFile* file : others) {
        file->giveUpForSpace();
        freed = true;
    }
    return freed;
}

}  // namespace

void ReplacingFile::giveUpForSpace()
{
    fail("cannot write", ENOSPC);
    discard();
}

bool ReplacingFile::write(std::string_view bytes)
{
    if (error_ || fd_ < 0 || committed_)
        return false;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (writeFailed(errno))
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool ReplacingFile::writeFailed(int number)
{
    if (error_ || fd_ < 0 || committed_)
        return false;
    if (number == ENOSPC || number == EDQUOT) {
        const bool freedMeanwhile = spaceReturns() != spaceReturnsSeen_;
        const bool freedNow = freeSpaceFor(this);
        spaceReturnsSeen_ = spaceReturns();
        if (freedMeanwhile || freedNow)
            return true;
    }
    fail("cannot write", number);
    return false;
}

// An unnamed file gets a name through its /proc link; linkat's AT_EMPTY_PATH form would need a
// privilege ordinary users lack.
bool ReplacingFile::linkUnderHiddenName()
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    const std::string name = splitPath(target_).second;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string hidden = hiddenNameFor(directory_, name);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            rememberHiddenName(hidden);
            hiddenPath_ = std::move(hidden);
            return true;
        }
        if (errno != EEXIST) {
            fail("cannot replace", errno);
            return false;
        }
    }
    fail("cannot replace", EEXIST);
    return false;
}

// Gives false when the swap is not possible here (no earlier file, or a file system without
// it); error() is then untouched and a plain rename does the work.
bool ReplacingFile::swapWithTarget()
{
    // Only a regular file is swapped out: anything else (a folder named like the target) is left
    // where it is, and the rename reports it.
    struct stat existing {};
    if (::lstat(target_.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode))
        return false;
    if (::renameat2(AT_FDCWD, hiddenPath_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0)
        return false;
    // The hidden name holds the earlier version now; the name goes at once, so nothing is left
    // behind. Freeing a large file's blocks takes a millisecond or two, so an open descriptor
    // keeps them until releaseReplacedVersions(); if the program ends first, the system frees them.
    const int earlier = ::open(hiddenPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (::unlink(hiddenPath_.c_str()) != 0) {
        // The earlier version must not stay behind under the hidden name: the names go back,
        // and the plain rename, which leaves no name behind, does the work. Should even that
        // exchange fail, the new version stands and the hidden name stays registered, so the
        // clean-up at exit takes it.
        if (earlier >= 0)
            ::close(earlier);
        return ::renameat2(AT_FDCWD, hiddenPath_.c_str(), AT_FDCWD, target_.c_str(),
                           RENAME_EXCHANGE) != 0;
    }
    forgetHiddenName(hiddenPath_);
    if (earlier >= 0)
        replacedVersions().push_back(earlier);
    return true;
}

bool ReplacingFile::commit(mode_t mode, Replacement replacement)
{
    if (error_ || fd_ < 0 || committed_)
        return false;
    if (setPermissions(fd_, mode) != 0 && !permissionBitsNotKept(errno)) {
        fail("cannot set the permissions of", errno);
        discard();
        return false;
    }
    // Closing a descriptor is where some file systems report a write they could not complete; a
    // duplicate keeps an unnamed version alive for the link that names it.
    const int kept = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (kept < 0) {
        fail("cannot write", errno);
        discard();
        return false;
    }
    const int written = fd_;
    fd_ = kept;
    if (::close(written) != 0) {
        fail("cannot write", errno);
        discard();
        return false;
    }
    if (hiddenPath_.empty() && !linkUnderHiddenName()) {
        discard();
        return false;
    }
    // The rename replaces the file in one step: before it the earlier version is whole, after it
    // the new one. Nothing is forced to disk first; that would wait for everything the run has
    // written so far, the downloaded page included.
    const bool swapped = replacement == Replacement::Swapped && swapWithTarget();
    if (!swapped && std::rename(hiddenPath_.c_str(), target_.c_str()) != 0) {
        fail("cannot replace", errno);
        discard();
        return false;
    }
    // A swap forgets the hidden name itself once that name is gone.
    if (!swapped)
        forgetHiddenName(hiddenPath_);
    hiddenPath_.clear();  // it is the target now
    committed_ = true;
    stopGivingWay(this);
    givesWay_ = false;
    return true;
}

// Failures name the target, the file the user knows; the temporary name means nothing to them.
void ReplacingFile::fail(std::string_view action, int number)
{
    if (!error_)
        error_ = failureIn(directory_, std::string(action), target_, number);
}

void ReplacingFile::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        // A version never committed had blocks of its own, which go now.
        if (!committed_)
            ++spaceReturns();
    }
    if (!hiddenPath_.empty()) {
        ::unlink(hiddenPath_.c_str());
        forgetHiddenName(hiddenPath_);
    }
    hiddenPath_.clear();
    if (givesWay_) {
        stopGivingWay(this);
        givesWay_ = false;
    }
}

}  // namespace files
