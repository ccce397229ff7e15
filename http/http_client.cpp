// The FB:: operations: a table of open connections by number in front of one libcurl download per
// HTTPGET. A connection holds only the host text and the scheme; nothing goes over the network until
// HTTPGET, and each HTTPGET makes its own transfer.

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "http/authority.h"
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

// Only the thread that runs the program's events calls FB:: operations (the process's other
// threads, the toolkit's event reader and D-Bus threads and libcurl's resolver, never do), so
// these tables take no lock.
std::map<int, Connection>& connections()
{
    static std::map<int, Connection> table;
    return table;
}

// The settings only tests change, for every download.
detail::DownloadSettings& settings()
{
    static detail::DownloadSettings current;
    return current;
}

}  // namespace

int HTTPOPEN(int connection, std::string_view host, Scheme scheme)
{
    const bool added =
        connections().try_emplace(connection, Connection{std::string(host), scheme}).second;
    return added ? 0 : -1;
}

GetResult HTTPGET(int connection, std::string_view documentPath, PageSink& page, int mode,
                  const ProxySetting& proxy)
{
    const auto found = connections().find(connection);
    if (found == connections().end())
        return GetResult::failed(FailureKind::Other,
                                 "connection " + std::to_string(connection) + " is not open");
    if (mode != 0)
        return GetResult::failed(FailureKind::Other,
                                 "unsupported transfer mode " + std::to_string(mode));
    const Connection& open = found->second;
    // The run refuses such a host before it opens a connection; this holds for every caller.
    const AuthorityReading host = readAuthority(open.host);
    if (!host.authority)
        return GetResult::failed(FailureKind::BadAddress, host.problem);
    std::string error;
    const detail::RequestUrl url =
        detail::requestUrl(open.scheme, *host.authority, documentPath, error);
    if (!url)
        return GetResult::failed(FailureKind::BadAddress, error);
    return detail::download(url.get(), page, settings(), proxy);
}

int HTTPCLOSE(int connection)
{
    return connections().erase(connection) == 1 ? 0 : -1;
}

namespace internal {

void setTimeouts(const Timeouts& timeouts)
{
    settings().timeouts = timeouts;
}

Timeouts defaultTimeouts()
{
    return Timeouts{};
}

void setPageSizeLimit(std::uint64_t bytes)
{
    settings().pageSizeLimit = bytes;
}

void setCertificateAuthorityFile(std::string path)
{
    settings().certificateAuthorityFile = std::move(path);
}

void setConnectTo(std::string entry)
{
    settings().connectTo = std::move(entry);
}

}  // namespace internal

}  // namespace FB
