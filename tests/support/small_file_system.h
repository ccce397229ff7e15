#pragma once
// A small file system of its own for a test that needs a disk that fills up: a size-limited tmpfs
// mounted on a fresh folder under the system's temporary directory, unmounted and removed
// afterwards. Only root may mount, so elsewhere mounted() is false and why() says so; such a test
// skips with that reason.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace testkit {

class SmallFileSystem {
public:
    explicit SmallFileSystem(std::size_t bytes)
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tovanel-small-fs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            why_ = std::string("cannot create a folder to mount on: ") + std::strerror(errno);
            return;
        }
        path_ = pattern;
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why_ = std::string("cannot mount a small tmpfs (root only): ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallFileSystem()
    {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
        if (!path_.empty())
            ::rmdir(path_.c_str());
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace testkit
