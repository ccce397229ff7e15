#pragma once
// A DNS server for name-resolution tests, over UDP on port 53 of one local address (127.0.0.2, so
// that it needs a network namespace of its own and root): it answers A questions for the names it
// is given, an empty answer for other types of those names, "no such name" for the rest, and
// records every name it was asked. It runs on a background thread that the object starts and
// stops (RAII). Link tovanel_testkit.
//
//   TinyDnsServer dns("127.0.0.2", {{"other.tovanel.test", "127.0.0.1"}});
//   ... resolve through an /etc/resolv.conf naming 127.0.0.2 ...
//   dns.questions();  // {"other.tovanel.test", ...}

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

class TinyDnsServer {
public:
    // `names` maps lower-case names to IPv4 addresses. Binds from here on; throws
    // std::runtime_error when it cannot (not root, or the address is not local).
    TinyDnsServer(const std::string& address, std::map<std::string, std::string> names);
    ~TinyDnsServer();
    TinyDnsServer(const TinyDnsServer&) = delete;
    TinyDnsServer& operator=(const TinyDnsServer&) = delete;

    // The names asked, in order, lower-cased, any type.
    std::vector<std::string> questions() const;

private:
    void serve();
    // The reply to one query, or nothing for bytes that are not a query.
    std::string answer(const std::string& query);

    std::map<std::string, std::string> names_;
    int socket_ = -1;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> questions_;
};

}  // namespace testkit
