#pragma once
// The HTTP client: fetches one document into a local file. Connections are known by number; each
// keeps its host and scheme until HTTPCLOSE. Runs on the caller's thread and returns when the
// transfer is over, telling the page's sink (link/page_sink.h) how the page arrives every few
// milliseconds meanwhile, so a window can repaint, a user can stop it and a reader can see the
// body as it arrives.

#include <string>
#include <string_view>
#include <variant>

#include "link/authority.h"
#include "link/download_result.h"
#include "link/page_sink.h"
#include "link/proxy_setting.h"
#include "link/request_text.h"

namespace FB {

// The values a download takes and gives, which cross to the download helper as they stand
// (link/), under the names the program knows them by.
using download::Scheme;
using GetResult = download::Result;
using download::DownloadFailure;
using download::FailureKind;
using download::FileStep;
using download::PageFileFailure;
using download::PageSink;
using download::PageStored;
using download::ProxySetting;
using download::withoutProxyPasswords;
// The host of an address as the request and the list read it, and the text of the address a
// request asks for (link/authority.h, link/request_text.h).
using download::Authority;
using download::AuthorityReading;
using download::readAuthority;
using download::requestTarget;
using download::RequestTarget;
using download::requestUrlText;

// One page's address, read once: the host text read by the authority reader, and the request's URL
// text written from it and the document path. The run takes the list's host, the proxy lookup's
// address and the request from this one value; the URL and the host go to the helper in the
// request as they stand.
struct PageAddress {
    Scheme scheme = Scheme::Http;
    Authority authority;
    std::string documentPath;
    std::string url;  // requestUrlText(scheme, authority, documentPath)
};

// The address of `documentPath` on `host` (a host text as HTTPOPEN takes it); or, when the
// authority reader refuses the host, why (AuthorityReading::problem).
std::variant<PageAddress, std::string> readPageAddress(Scheme scheme, std::string_view host,
                                                       std::string_view documentPath);

// Opens connection `connection` to `host` (a host text as typed, in UTF-8:
// [user[:password]@]host[:port], read as link/authority.h reads it; an international name is sent
// in its ASCII form, and HTTPGET refuses a host text that reader refuses, sending nothing). Gives
// 0, or -1 when the number is already open.
int HTTPOPEN(int connection, std::string_view host, Scheme scheme = Scheme::Http);

// Opens connection `connection` to the page's host, as read already: an HTTPGET of the page's
// document path on it asks for the page's URL as written there, and reads nothing again.
int HTTPOPEN(int connection, const PageAddress& page);

// Fetches `documentPath` from the connection's host into the local file `page` stands for,
// through `proxy`. The body goes into the new version the sink opens, which the sink puts in the
// local file's place only when the transfer completed and the final response (after redirects)
// has a 2xx status; otherwise the local file is left as it was. `mode` is reserved and must be 0.
// No failure's detail holds a proxy's password.
GetResult HTTPGET(int connection, std::string_view documentPath, PageSink& page, int mode,
                  const ProxySetting& proxy);

// Ends connection `connection`. Gives 0, or -1 when it was not open.
int HTTPCLOSE(int connection);

// Makes what the next HTTPGET needs ready before it is needed, so that a run pays nothing for it:
// the program's next download helper, started and confined. Call it on the thread that runs the
// program's events (the helper is bound to it: it ends when that thread does), once the main
// window is up and after each run; an HTTPGET that finds nothing ready makes it ready then.
void prepareNextDownload();

}  // namespace FB
