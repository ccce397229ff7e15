#pragma once
// One download as plain values: what the program checked of the address, and every setting the
// transfer takes. The program makes it from its connection table (the host read by the authority
// reader, the request's URL text written from its parts, the proxy the caller decided, the
// settings only tests change); the transfer takes it as it stands, in this process or in the
// download helper, which reads no setting, no variable and no file of the user's. No libcurl.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "http/fb.h"
#include "http/fb_internal.h"

namespace FB::detail {

struct DownloadSettings {
    internal::Timeouts timeouts;
    std::uint64_t pageSizeLimit = internal::defaultPageSizeLimit;
    // Certificate authorities (PEM) to check https servers and https proxies against instead of
    // the system's; the program reads them from the file a test names. Empty: the system's.
    std::string certificateAuthorities;
    std::string connectTo;  // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"; empty: none
};

struct DownloadRequest {
    std::string url;   // requestUrlText's, set whole
    std::string host;  // the host the list names, which libcurl must read back from `url`
    std::string port;  // its port as typed; empty for the scheme's own
    DownloadSettings settings;
    // The routes to try in turn and the hosts that go direct, as the program decided them: from
    // the desktop's settings, or from the variables libcurl reads, read by the program.
    ProxySetting proxy;
    // The program's file-size limit (RLIMIT_FSIZE, soft) when it asked, under which the page's
    // file is written wherever the download runs; nothing: none. A download in the program's own
    // process is under it anyway; the download helper, started before, takes it up.
    std::optional<std::uint64_t> fileSizeLimit;
};

// The request HTTPGET(connection, documentPath, page, mode, proxy) makes, or why it makes none: the
// connection is not open, the mode is not 0, the authority reader refuses the connection's host
// (nothing is sent), or the certificate file a test named cannot be read.
std::variant<DownloadRequest, GetResult> requestFor(int connection, std::string_view documentPath,
                                                    int mode, const ProxySetting& proxy);

}  // namespace FB::detail
