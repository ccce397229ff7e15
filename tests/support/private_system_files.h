#pragma once
// A system's files of its own for a test that runs, as root, in a private mount namespace of one of
// its threads: an /etc with the resolver's files (/etc/hosts a plain file, /etc/resolv.conf a
// symbolic link into a folder of its own, as a resolver daemon's is), the C library's and OpenSSL's
// configuration and the certificate bundle copied from the system's, and the certificate store
// holding the test authority only through a hashed link into /usr/local/share/ca-certificates. Each
// file is replaced by rename, as a daemon, an editor or ldconfig replaces one. Link tovanel_testkit.

#include <filesystem>
#include <string>

namespace testkit {

class PrivateSystemFiles {
public:
    // Made under `root`, with /etc/hosts naming localhost and hosts.tovanel.test, and the
    // resolver asking 127.0.0.2.
    explicit PrivateSystemFiles(const std::filesystem::path& root);

    // Mounts them over /etc and /usr/local/share/ca-certificates in the calling thread's mount
    // namespace; false with `error` set when it cannot.
    bool mount(std::string& error) const;

    // Points the resolver at another server the way a daemon does: a new file renamed in.
    void writeResolverConfiguration(const std::string& server) const;
    // Gives /etc/hosts these lines the way an editor does: a new file renamed over it.
    void writeHosts(const std::string& lines) const;
    void removeCertificateBundle() const;

private:
    std::filesystem::path etc_;
    std::filesystem::path resolver_;
    std::filesystem::path localAuthorities_;
};

// Brings up the loopback of the calling thread's new network namespace; false with `error` set.
bool bringUpLoopback(std::string& error);

}  // namespace testkit
