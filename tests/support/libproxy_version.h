#pragma once
// libproxy as the build found it (pkg-config's libproxy-1.0), for the few expectations where
// Debian 12's libproxy 0.4.18 and Debian 13's 0.5.9 behave differently: each use says what each
// version does. The tests' targets have TOVANEL_TEST_LIBPROXY_MAJOR and _MINOR
// (tests/CMakeLists.txt); header only.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace testkit {

inline constexpr bool libproxy05 =
    TOVANEL_TEST_LIBPROXY_MAJOR > 0 || TOVANEL_TEST_LIBPROXY_MINOR >= 5;

// Whether libproxy's factory has been made in `process`, by what making one leaves there. libproxy
// 0.4 loads its plugins (.../libproxy/<version>/modules/*.so, mapped). libproxy 0.5 has no
// plugins; its GNOME settings reader starts GLib's keyfile settings backend, which watches the
// settings' folder: one of the process's inotify descriptors holds a watch on `settingsFolder`.
inline bool libproxyFactoryMade(pid_t process, const std::filesystem::path& settingsFolder)
{
    const std::filesystem::path proc = "/proc/" + std::to_string(process);
    if (!libproxy05) {
        std::ifstream maps(proc / "maps");
        for (std::string line; std::getline(maps, line);)
            if (line.find("/libproxy/") != std::string::npos &&
                line.find("/modules/") != std::string::npos)
                return true;
        return false;
    }
    struct stat folder {};
    if (::stat(settingsFolder.c_str(), &folder) != 0)
        return false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(proc / "fd", error)) {
        if (std::filesystem::read_symlink(entry.path(), error) != "anon_inode:inotify")
            continue;
        // "inotify wd:1 ino:57000e sdev:fe00000 mask:fce ...", the inode in hexadecimal.
        std::ifstream info(proc / "fdinfo" / entry.path().filename());
        for (std::string line; std::getline(info, line);) {
            const std::size_t at = line.find(" ino:");
            if (!line.starts_with("inotify ") || at == std::string::npos)
                continue;
            std::istringstream inode(line.substr(at + 5));
            unsigned long long watched = 0;
            if (inode >> std::hex >> watched && watched == folder.st_ino)
                return true;
        }
    }
    return false;
}

}  // namespace testkit
