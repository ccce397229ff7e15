// The FB:: connection table and the settings only tests change. A connection holds only the host
// text and the scheme; nothing goes over the network until HTTPGET, and each HTTPGET hands the
// request made here to its own download helper (download_client.cpp).

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "http/connections.h"
#include "http/fb.h"
#include "http/fb_internal.h"
#include "link/authority.h"
#include "link/download_request.h"
#include "link/request_text.h"

namespace FB {

namespace {

// A connection opened by a host text reads it at each HTTPGET; one opened for a page holds the
// page's address as the run read it.
struct Connection {
    std::string host;
    Scheme scheme = Scheme::Http;
    std::optional<PageAddress> page;
};

// Only the thread that runs the program's events calls FB:: operations (the process's other
// threads, the toolkit's event reader and D-Bus threads and libcurl's resolver, never do), so
// these tables take no lock.
std::map<int, Connection>& connections()
{
    static std::map<int, Connection> table;
    return table;
}

// The settings only tests change, for every download; the certificate file by its name, read at
// each request.
struct TestSettings {
    download::Settings download;
    std::string certificateAuthorityFile;
};

TestSettings& settings()
{
    static TestSettings current;
    return current;
}

}  // namespace

std::variant<PageAddress, std::string> readPageAddress(Scheme scheme, std::string_view host,
                                                       std::string_view documentPath)
{
    AuthorityReading read = readAuthority(host);
    if (!read.authority)
        return std::move(read.problem);
    PageAddress page{scheme, std::move(*read.authority), std::string(documentPath), {}};
    page.url = requestUrlText(scheme, page.authority, documentPath);
    return page;
}

int HTTPOPEN(int connection, std::string_view host, Scheme scheme)
{
    const bool added =
        connections().try_emplace(connection, Connection{std::string(host), scheme, {}}).second;
    return added ? 0 : -1;
}

int HTTPOPEN(int connection, const PageAddress& page)
{
    const bool added =
        connections().try_emplace(connection, Connection{{}, page.scheme, page}).second;
    return added ? 0 : -1;
}

int HTTPCLOSE(int connection)
{
    return connections().erase(connection) == 1 ? 0 : -1;
}

namespace detail {

std::variant<download::Request, GetResult> requestFor(int connection, std::string_view documentPath,
                                                      int mode, const ProxySetting& proxy)
{
    const auto found = connections().find(connection);
    if (found == connections().end())
        return GetResult::failed(FailureKind::Other,
                                 "connection " + std::to_string(connection) + " is not open");
    if (mode != 0)
        return GetResult::failed(FailureKind::Other,
                                 "unsupported transfer mode " + std::to_string(mode));
    const Connection& open = found->second;
    std::variant<PageAddress, std::string> read;
    if (!open.page) {
        // The run refuses such a host before it opens a connection; this holds for every caller.
        read = readPageAddress(open.scheme, open.host, documentPath);
    } else if (open.page->documentPath == documentPath) {
        read = *open.page;
    } else {
        read = PageAddress{open.scheme, open.page->authority, std::string(documentPath),
                           requestUrlText(open.scheme, open.page->authority, documentPath)};
    }
    if (const std::string* problem = std::get_if<std::string>(&read))
        return GetResult::failed(FailureKind::BadAddress, *problem);
    PageAddress& page = std::get<PageAddress>(read);

    download::Request request;
    request.url = std::move(page.url);
    request.host = std::move(page.authority.host);
    request.port = std::move(page.authority.port);
    request.settings = settings().download;
    request.proxy = proxy;
    if (rlimit fileSize{};
        getrlimit(RLIMIT_FSIZE, &fileSize) == 0 && fileSize.rlim_cur != RLIM_INFINITY)
        request.fileSizeLimit = fileSize.rlim_cur;
    if (const std::string& file = settings().certificateAuthorityFile; !file.empty()) {
        std::ifstream authorities(file, std::ios::binary);
        if (!authorities)
            return GetResult::failed(FailureKind::Other,
                                     "cannot open the certificate authorities in " + file);
        request.settings.certificateAuthorities.assign(std::istreambuf_iterator<char>(authorities),
                                                       std::istreambuf_iterator<char>());
        if (authorities.bad())
            return GetResult::failed(FailureKind::Other,
                                     "cannot read the certificate authorities in " + file);
    }
    return request;
}

}  // namespace detail

namespace internal {

void setTimeouts(const Timeouts& timeouts)
{
    settings().download.timeouts = timeouts;
}

Timeouts defaultTimeouts()
{
    return Timeouts{};
}

void setPageSizeLimit(std::uint64_t bytes)
{
    settings().download.pageSizeLimit = bytes;
}

void setCertificateAuthorityFile(std::string path)
{
    settings().certificateAuthorityFile = std::move(path);
}

void setConnectTo(std::string entry)
{
    settings().download.connectTo = std::move(entry);
}

}  // namespace internal

}  // namespace FB
