#pragma once
// One download as plain values: what the program checked of the address, and every setting the
// transfer takes. The program makes it from its connection table (the host read by the authority
// reader, the request's URL text written from its parts, the proxy the caller decided, the
// settings only tests change); the transfer takes it as it stands, in the download helper (or in
// an engine test's own process), which reads no setting, no variable and no file of the user's.
// No libcurl.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "link/proxy_setting.h"

namespace download {

struct Timeouts {
    std::chrono::seconds connect{30};
    // A transfer slower than one byte per second for this long is abandoned.
    std::chrono::seconds stalled{60};
};

// A page whose decoded body passes this many bytes, or whose declared length does, is abandoned.
constexpr std::uint64_t defaultPageSizeLimit = 1073741824;  // 1 GiB

// Settings every download takes; only tests change them from these (http/fb_internal.h).
struct Settings {
    Timeouts timeouts;
    std::uint64_t pageSizeLimit = defaultPageSizeLimit;
    // Certificate authorities (PEM) to check https servers and https proxies against instead of
    // the system's; the program reads them from the file a test names. Empty: the system's.
    std::string certificateAuthorities;
    std::string connectTo;  // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"; empty: none
};

struct Request {
    std::string url;   // requestUrlText's, set whole
    std::string host;  // the host the list names, which libcurl must read back from `url`
    std::string port;  // its port as typed; empty for the scheme's own
    Settings settings;
    // The routes to try in turn and the hosts that go direct, as the program decided them: from
    // the desktop's settings, or from the variables libcurl reads, read by the program.
    ProxySetting proxy;
    // The program's file-size limit (RLIMIT_FSIZE, soft) when it asked, under which the page's
    // file is written wherever the download runs; nothing: none. A download in the program's own
    // process is under it anyway; the download helper, started before, takes it up.
    std::optional<std::uint64_t> fileSizeLimit;
};

}  // namespace download
