#include "listgen/page_fetch.h"

#include "trace/run_trace.h"

#include <string>

namespace {

constexpr int connectionNumber = 1;

}  // namespace

FB::GetResult fetchPage(const FB::PageAddress& address, const FB::ProxySetting& proxy,
                        FB::PageSink& page)
{
    const std::string connection = "connection " + std::to_string(connectionNumber);
    if (FB::HTTPOPEN(connectionNumber, address) != 0)
        return FB::GetResult::failed(FB::FailureKind::Other, connection + " is already open");
    FB::GetResult download = FB::HTTPGET(connectionNumber, address.documentPath, page, 0, proxy);
    trace::runStep("download-done");
    // Only this step opens and closes the connection, so a close that fails means the table was
    // changed behind its back; a page already stored stays stored, but the run does not go on.
    if (FB::HTTPCLOSE(connectionNumber) != 0 && download.ok())
        return FB::GetResult::failed(FB::FailureKind::Other,
                                     connection + " was closed during the download");
    return download;
}
