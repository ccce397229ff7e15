// The FB:: operations: a table of open connections by number in front of one libcurl download per
// HTTPGET. A connection holds only the host text and the scheme; nothing goes over the network until
// HTTPGET, and each HTTPGET makes its own transfer.

#include <map>
#include <string>

#include "http/curl_download.h"
#include "http/fb.h"
#include "http/fb_internal.h"
#include "http/request_url.h"

namespace FB {

namespace {

struct Connection {
    std::string host;
    Scheme scheme = Scheme::Http;
};

// The program has one thread (the run's); these are touched only from it.
std::map<int, Connection>& connections()
{
    static std::map<int, Connection> table;
    return table;
}

internal::Timeouts& currentTimeouts()
{
    static internal::Timeouts timeouts = internal::defaultTimeouts();
    return timeouts;
}

void (*progressCallback)() = nullptr;

}  // namespace

int HTTPOPEN(int connection, std::string_view host, Scheme scheme)
{
    const bool added =
        connections().try_emplace(connection, Connection{std::string(host), scheme}).second;
    return added ? 0 : -1;
}

GetResult HTTPGET(int connection, std::string_view documentPath, std::string_view localFile,
                  int mode)
{
    const auto found = connections().find(connection);
    if (found == connections().end())
        return detail::failure("connection " + std::to_string(connection) + " is not open");
    if (mode != 0)
        return detail::failure("unsupported transfer mode " + std::to_string(mode));
    const Connection& open = found->second;
    if (open.host.empty())
        return detail::failure("the address names no host");
    return detail::download(detail::requestUrl(open.scheme, open.host, documentPath), localFile,
                            currentTimeouts(), progressCallback);
}

int HTTPCLOSE(int connection)
{
    return connections().erase(connection) == 1 ? 0 : -1;
}

void setProgressCallback(void (*callback)())
{
    progressCallback = callback;
}

namespace internal {

void setTimeouts(const Timeouts& timeouts)
{
    currentTimeouts() = timeouts;
}

Timeouts defaultTimeouts()
{
    return Timeouts{};
}

}  // namespace internal

}  // namespace FB
