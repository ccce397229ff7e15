#include "tests/support/private_system_files.h"

#include <net/if.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "tests/support/file_bytes.h"
#include "tests/support/local_http_server.h"

namespace testkit {

namespace fs = std::filesystem;

namespace {

// Closes a file opened with fopen. A type of its own: glibc declares fclose with attributes that a
// pointer to it as a template argument would drop.
struct CloseFile {
    void operator()(FILE* file) const { std::fclose(file); }
};

// The name OpenSSL looks a certificate up by in a hashed folder: "<subject hash>.0".
std::string subjectHashName(const std::string& certificateFile)
{
    const std::unique_ptr<FILE, CloseFile> file(std::fopen(certificateFile.c_str(), "r"));
    if (file == nullptr)
        throw std::runtime_error("cannot read " + certificateFile);
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
    if (certificate == nullptr)
        throw std::runtime_error("no certificate in " + certificateFile);
    char name[16];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate.get()));
    return name;
}

// `bytes` in place of `file`, through a new file renamed over it.
void replaceByRename(const fs::path& file, const std::string& bytes)
{
    // The new file lies beside the old one, "hosts.new" next to "hosts", so the rename stays
    // within one file system and a reader sees either the old content or the new, never a part.
    fs::path next = file;
    next += ".new";
    writeFile(next, bytes);
    fs::rename(next, file);
}

}  // namespace

PrivateSystemFiles::PrivateSystemFiles(const fs::path& root)
    : etc_(root / "etc"), resolver_(root / "resolver"), localAuthorities_(root / "local-ca")
{
    // Searchable by anyone, as the system's own folders are: a process that gave up root (the
    // confined download helper) follows /etc/resolv.conf's link into the resolver's folder.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(etc_ / "ssl" / "certs");
    fs::create_directories(resolver_);
    fs::create_directories(localAuthorities_);
    for (const char* file : {"nsswitch.conf", "host.conf", "gai.conf", "ld.so.cache",
                             "ssl/openssl.cnf", "ssl/certs/ca-certificates.crt"})
        if (fs::exists(fs::path("/etc") / file))
            fs::copy_file(fs::path("/etc") / file, etc_ / file);
    writeFile(etc_ / "hosts", "127.0.0.1 localhost\n127.0.0.1 hosts.tovanel.test\n");
    writeResolverConfiguration("127.0.0.2");
    fs::create_symlink(resolver_ / "resolv.conf", etc_ / "resolv.conf");
    const std::string authority = TestCertificates::get().authorityFile();
    fs::copy_file(authority, localAuthorities_ / "tovanel-test.crt");
    fs::create_symlink("/usr/local/share/ca-certificates/tovanel-test.crt",
                       etc_ / "ssl" / "certs" / subjectHashName(authority));
}

bool PrivateSystemFiles::mount(std::string& error) const
{
    const std::pair<fs::path, const char*> binds[] = {
        {etc_, "/etc"}, {localAuthorities_, "/usr/local/share/ca-certificates"}};
    // The first bind that fails ends the loop; one made before it stays in place.
    for (const auto& [source, target] : binds)
        if (::mount(source.c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
            error = std::string("bind ") + target + ": " + std::strerror(errno);
            return false;
        }
    return true;
}

void PrivateSystemFiles::writeResolverConfiguration(const std::string& server) const
{
    replaceByRename(resolver_ / "resolv.conf",
                    "nameserver " + server + "\noptions timeout:2 attempts:2\n");
}

void PrivateSystemFiles::writeHosts(const std::string& lines) const
{
    replaceByRename(etc_ / "hosts", lines);
}

void PrivateSystemFiles::removeCertificateBundle() const
{
    // A bundle that is already absent is no error. The hashed link stays in the folder.
    fs::remove(etc_ / "ssl/certs/ca-certificates.crt");
}

bool bringUpLoopback(std::string& error)
{
    // The datagram socket sends nothing; it only gives the ioctl calls a descriptor to work on.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    // The current flags are read first and IFF_UP is added to them, because SIOCSIFFLAGS sets the
    // whole set and would clear the others.
    const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    ((request.ifr_flags |= IFF_UP), ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    // The message is built before close(), which could overwrite errno.
    if (!up)
        error = std::string("cannot bring up lo: ") + std::strerror(errno);
    if (fd >= 0)
        close(fd);
    return up;
}

}  // namespace testkit
