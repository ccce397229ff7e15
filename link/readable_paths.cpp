#include "link/readable_paths.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace helper::detail {

namespace {

constexpr const char* resolverConfiguration = "/etc/resolv.conf";

// The folder of the file a symbolic link at `link` finally names; empty when `link` is no
// symbolic link or names nothing.
std::string targetFolderOf(const char* link)
{
    struct stat status {};
    if (lstat(link, &status) != 0 || !S_ISLNK(status.st_mode))
        return {};
    const std::unique_ptr<char, decltype(&std::free)> target(realpath(link, nullptr), &std::free);
    if (target == nullptr)
        return {};
    return std::filesystem::path(target.get()).parent_path().string();
}

}  // namespace

const std::vector<std::string>& singleFilesRead()
{
    static const std::vector<std::string> files = {
        "/etc/nsswitch.conf",
        "/etc/host.conf",
        "/etc/hosts",
        resolverConfiguration,
        "/etc/gai.conf",
        // The loader's cache the C library looks its name-service modules up in.
        "/etc/ld.so.cache",
    };
    return files;
}

std::vector<std::string> readablePaths()
{
    std::vector<std::string> paths = singleFilesRead();
    paths.insert(
        paths.end(),
        {
            // The certificate bundle, the hashed links to single certificates and the configuration
            // OpenSSL has read before confining.
            "/etc/ssl",
            "/usr/share/ca-certificates",
            "/usr/local/share/ca-certificates",
            // Where the C library finds its name-service modules (dlopen maps them, which needs no
            // right to execute). The folder comes from the build, since the package is built for
            // other architectures too.
            TOVANEL_MULTIARCH_LIBRARY_DIR,
        });
    if (std::string folder = targetFolderOf(resolverConfiguration); !folder.empty())
        paths.push_back(std::move(folder));
    return paths;
}

const std::vector<RequiredFile>& requiredFiles()
{
    static const std::vector<RequiredFile> files = {
        {"/etc/nsswitch.conf", false},
        {"/etc/hosts", false},
        {resolverConfiguration, false},
        // libcurl's default bundle on this system; no https page can be checked without it.
        {"/etc/ssl/certs/ca-certificates.crt", true},
    };
    return files;
}

}  // namespace helper::detail
