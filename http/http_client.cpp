// FB::HTTPGET in this process: the request the connection table makes (connections.cpp), fetched
// by one libcurl download in a multi handle of its own. Tests and benchmarks link it; the program
// downloads through its confined helper instead.

#include <variant>

#include "helper/curl_download.h"
#include "helper/multi_loop.h"
#include "http/connections.h"
#include "http/fb.h"
#include "link/download_request.h"

namespace FB {

void prepareNextDownload()
{
    // libcurl's start is what the first download would otherwise pay for.
    static_cast<void>(download::engine::startLibcurl());
}

GetResult HTTPGET(int connection, std::string_view documentPath, PageSink& page, int mode,
                  const ProxySetting& proxy)
{
    std::variant<download::Request, GetResult> request =
        detail::requestFor(connection, documentPath, mode, proxy);
    if (GetResult* refused = std::get_if<GetResult>(&request))
        return std::move(*refused);
    if (auto error = download::engine::startLibcurl())
        return GetResult::failed(FailureKind::Other, *error);
    const download::engine::MultiHandle multi(curl_multi_init(), &curl_multi_cleanup);
    if (!multi)
        return GetResult::failed(FailureKind::AnswerTooLarge,
                                 "cannot start an HTTP transfer (out of memory)");
    return download::engine::download(std::get<download::Request>(request), page, multi.get());
}

}  // namespace FB
