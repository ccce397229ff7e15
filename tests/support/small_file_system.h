#pragma once
// A small file system of its own for a test that needs a disk that fills up: a size-limited tmpfs
// mounted on a fresh folder under the system's temporary directory, unmounted and removed
// afterwards.
//
// Root mounts it in the test's own process. Anyone else may mount a tmpfs only inside a user and
// mount namespace of their own, and a process can enter new ones only while it has a single thread
// (unshare(2) fails with EINVAL once Qt, a server or libcurl has started another). So the test then
// runs in a child process forked for it, which has one thread: the child enters the namespaces
// (keeping its user and group ids, and giving up the capabilities they grant once the file system
// is mounted, so that permission bits stop it as they stop the user), mounts the file system and
// runs the test; gtest prints the child's failures as they happen and the parent fails the test
// with them. Where the kernel refuses the namespaces (always inside a chroot, even for root, and
// where unprivileged user namespaces are switched off) the test is skipped, saying why.

#include "tests/support/file_bytes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/capability.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testkit {

namespace small_file_system {

// Why the tmpfs could not be mounted on `folder`; empty once it is.
inline std::string mount(const std::filesystem::path& folder, std::size_t bytes)
{
    const std::string options =
        std::string("size=").append(std::to_string(bytes)).append(",mode=0755");
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
    return "";
}

inline bool writeWhole(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    return ::close(fd) == 0 && written;
}

// Enters a user namespace that maps the caller's own user and group ids to themselves, and a mount
// namespace it owns; why not, empty once done.
inline std::string enterOwnNamespaces()
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return std::string("cannot make a user and mount namespace to mount a small tmpfs in "
                           "(unshare: ") +
               std::strerror(errno) +
               "; the kernel makes none inside a chroot, nor where unprivileged user namespaces "
               "are switched off)";
    const std::string uidMap = std::to_string(uid) + " " + std::to_string(uid) + " 1";
    const std::string gidMap = std::to_string(gid) + " " + std::to_string(gid) + " 1";
    if (!writeWhole("/proc/self/uid_map", uidMap) || !writeWhole("/proc/self/setgroups", "deny") ||
        !writeWhole("/proc/self/gid_map", gidMap))
        return std::string("cannot map the user's ids into its user namespace: ") +
               std::strerror(errno);
    return "";
}

// Gives up every capability, in the namespace as well.
inline std::string dropCapabilities()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capset, &header, none) != 0)
        return std::string("cannot give up the namespace's capabilities: ") + std::strerror(errno);
    return "";
}

// The folder to mount on, removed with whatever is left in it.
class Folder {
public:
    Folder()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tovanel-small-fs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~Folder()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

constexpr int skippedExitCode = 77;

}  // namespace small_file_system

// Runs `test` with the folder a small file system of `bytes` is mounted on, as above.
inline void onSmallFileSystem(std::size_t bytes,
                              const std::function<void(const std::filesystem::path&)>& test)
{
    namespace sfs = small_file_system;
    const sfs::Folder folder;
    if (folder.path().empty()) {
        ADD_FAILURE() << "cannot create a folder to mount on: " << std::strerror(errno);
        return;
    }
    if (sfs::mount(folder.path(), bytes).empty()) {
        test(folder.path());
        ::umount2(folder.path().c_str(), MNT_DETACH);
        return;
    }

    std::fflush(nullptr);  // or the child prints what the parent had buffered once more
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        std::string why = sfs::enterOwnNamespaces();
        if (why.empty())
            why = sfs::mount(folder.path(), bytes);
        if (why.empty())
            why = sfs::dropCapabilities();
        if (!why.empty()) {
            const bool told = ::write(pipe[1], why.data(), why.size()) == ssize_t(why.size());
            ::_exit(told ? sfs::skippedExitCode : 2);
        }
        try {
            test(folder.path());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the test threw: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "the test threw";
        }
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure()  ? 1
                : ::testing::Test::IsSkipped() ? sfs::skippedExitCode
                                               : 0);
    }
    ::close(pipe[1]);
    if (child < 0) {
        ::close(pipe[0]);
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return;
    }
    const std::string why = readToEnd(pipe[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "waitpid: " << std::strerror(errno);
        return;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == sfs::skippedExitCode) {
        if (why.empty())
            GTEST_SKIP() << "the test skipped itself in the child process that held its small "
                            "file system";
        GTEST_SKIP() << why;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "the test failed in the child process that held its small file system ("
                      << (WIFEXITED(status) ? "end code " : "signal ")
                      << (WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status))
                      << "; its failures are printed above)";
}

}  // namespace testkit
