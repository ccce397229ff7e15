#include "listgen/page_fetch.h"

#include "listgen/run_files.h"
#include "trace/run_trace.h"

#include <string>
#include <utility>

namespace {

constexpr int connectionNumber = 1;

FB::GetResult connectionFailure(const std::string& reason)
{
    FB::GetResult result;
    result.kind = FB::FailureKind::Other;
    result.reason = reason;
    return result;
}

}  // namespace

FetchedPage fetchPage(std::string_view host, FB::Scheme scheme, std::string_view documentPath,
                      PageScan& scan, std::function<bool()> keepGoing,
                      std::string& redirectedAddress)
{
    FetchedPage page;
    if (FB::HTTPOPEN(connectionNumber, host, scheme) != 0) {
        page.download = connectionFailure("connection " + std::to_string(connectionNumber) +
                                          " is already open");
        return page;
    }
    FB::TransferHooks hooks;
    hooks.keepGoing = std::move(keepGoing);
    hooks.bodyObserver = [&scan](std::string_view piece, int pageFd) {
        return scan.take(piece, pageFd);
    };
    hooks.bodyStarts = [&redirectedAddress](const std::string& address) {
        redirectedAddress = address;
    };
    page.download = FB::HTTPGET(connectionNumber, documentPath, pageFileName, 0, hooks);
    trace::runStep("download-done");
    // Only this step opens and closes the connection, so a close that fails means the table was
    // changed behind its back; a page already stored stays stored, but the run does not go on.
    if (FB::HTTPCLOSE(connectionNumber) != 0 && page.download.ok)
        page.download = connectionFailure("connection " + std::to_string(connectionNumber) +
                                          " was closed during the download");
    if (page.download.ok) {
        page.scan = scan.finish();
        trace::runStep("scan-done");
    }
    return page;
}
