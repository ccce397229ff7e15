#include "listgen/page_fetch.h"

#include "files/run_trace.h"
#include "listgen/run_files.h"

namespace {

constexpr int connectionNumber = 1;

}  // namespace

FetchedPage fetchPage(std::string_view host, FB::Scheme scheme, std::string_view documentPath,
                      ReferenceList& list)
{
    PageScan scan(list);
    FB::setBodyObserver(
        [&scan](std::string_view piece, int pageFd) { return scan.take(piece, pageFd); });
    FB::HTTPOPEN(connectionNumber, host, scheme);
    FetchedPage page{FB::HTTPGET(connectionNumber, documentPath, pageFileName, 0), std::nullopt};
    files::traceRunStep("download-done");
    FB::HTTPCLOSE(connectionNumber);
    FB::setBodyObserver(nullptr);
    if (page.download.ok || scan.failed()) {
        page.scan = scan.finish();
        files::traceRunStep("scan-done");
    }
    return page;
}
