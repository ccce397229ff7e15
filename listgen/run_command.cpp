#include "listgen/run_command.h"

#include "files/replacing_file.h"
#include "http/fb.h"
#include "listgen/address_split.h"
#include "listgen/edit_boxes.h"
#include "listgen/list_writer.h"
#include "listgen/page_base.h"
#include "listgen/page_fetch.h"
#include "listgen/page_proxy.h"
#include "listgen/run_files.h"
#include "listgen/run_messages.h"
#include "listgen/scan_page.h"
#include "listgen/typed_address.h"
#include "services/local_names.h"
#include "trace/run_trace.h"

#include <climits>
#include <optional>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

FE::Binding progressWindow;

namespace {

// Called every few milliseconds while the run waits (for the proxy lookup, for the download): the
// windows repaint, and a stop gesture ends the wait at once.
bool keepWaiting()
{
    FE::paintWindowsAndTakeStopGestures();
    return FE::stopRequested() == FE::StopRequest::None;
}

// The same for the download, whose stop ends the transfer: the trace notes it.
bool keepDownloading()
{
    if (keepWaiting())
        return true;
    trace::runStep("transfer-done");
    return false;
}

// Called between the pieces of the steps after the page is saved: the windows repaint, and 終了 or
// the window's close ends them (Esc no longer changes anything once work.html is replaced).
bool keepFinishing()
{
    FE::paintWindowsAndTakeStopGestures();
    return FE::stopRequested() != FE::StopRequest::Quit;
}

// The full path of the list in the working directory, as a window shows it.
std::string listPathForDisplay()
{
    std::string path(listFileName);
    char directory[PATH_MAX];
    if (::getcwd(directory, sizeof directory) != nullptr) {
        path = directory;
        path += path == "/" ? "" : "/";
        path += listFileName;
    }
    return FE::localNameToUtf8(path);
}

// The extension boxes as the scan compared them and as the user sees them. No input is taken
// during a run, so they hold what the scan read at its start.
std::vector<ExtensionBoxText> extensionBoxTexts()
{
    std::vector<ExtensionBoxText> texts;
    for (const FE::Binding* box : extensionBoxes)
        texts.push_back({FE::GETWINDOWTEXT(*box), FE::GETWINDOWTEXTUTF8(*box)});
    return texts;
}

// Download, scan and list; gives the report the run ends with.
RunReport fetchAndList(const TypedAddress& typed)
{
    if (typed.refusal) {
        return addressRefusalReport(*typed.refusal);
    }
    const AddressSplit& address = typed.split;
    // The host is read once, here, and the request's URL written once from it: the list names, the
    // proxy lookup asks about and the helper fetches that one address.
    const FB::Scheme scheme = address.https ? FB::Scheme::Https : FB::Scheme::Http;
    std::variant<FB::PageAddress, std::string> read =
        FB::readPageAddress(scheme, address.hostText(), address.documentPath);
    if (const std::string* problem = std::get_if<std::string>(&read)) {
        return addressRefusalReport(addressWithBadHost, *problem);
    }
    const FB::PageAddress& page = std::get<FB::PageAddress>(read);

    std::variant<FB::ProxySetting, FB::GetResult> proxy = proxyForPage(page.url, keepWaiting);
    if (const FB::GetResult* failed = std::get_if<FB::GetResult>(&proxy)) {
        return *downloadFailureReport(*failed);
    }

    ListWriter list;
    // The list can be made again from the saved page; the page cannot be fetched again.
    list.giveWayToThePage();
    // The scan sets the list's base once the page begins: where redirects led is known then.
    PageScan scan(list, typedPageBase(address, page.authority), keepDownloading);
    const FB::GetResult download = fetchPage(page, std::get<FB::ProxySetting>(proxy), scan);
    // However the run ends, its details say so when the download ran otherwise than it should.
    const auto noted = [&download](RunReport report) {
        if (!download.note().empty())
            report.details += (report.details.empty() ? "" : "\n") + download.note();
        return report;
    };
    if (std::optional<RunReport> failed = downloadFailureReport(download)) {
        return noted(*failed);
    }
    ScanResult scanned = scan.finish();
    if (scanned.count == 0) {
        return noted(nothingFoundReport(listPathForDisplay(), extensionBoxTexts()));
    }
    std::optional<ListWriter> again;
    ListWriter* written = &list;
    if (list.lackedSpace()) {
        // The list gave way to the page, or found the disk full while the earlier page was still
        // there. With the page saved, the earlier page's blocks are freed and the list is made
        // again from the saved page.
        files::releaseReplacedVersions();
        again.emplace();
        const PageScan::Rescan rescanned = scan.rescan(*again, keepFinishing);
        if (rescanned.failure) {
            return noted(fileFailureReport(workHtmlNotRead, *rescanned.failure));
        }
        if (!rescanned.scan) {
            return {};  // 終了 or close: the program ends without a report
        }
        scanned = *rescanned.scan;
        written = &*again;
    }
    if (const auto failure = written->commit()) {
        return noted(fileFailureReport(listNotWritten, *failure));
    }
    trace::runStep("list-written");
    return noted(completionReport(scanned.count, scanned.overflowed, listPathForDisplay()));
}

}  // namespace

void runCommand(FE::Context& context)
{
    trace::runStep("click");
    // The run does its work without the window, so a window that cannot be built (only without a
    // running runtime: FORM2 is built into the program) leaves nothing to show or destroy.
    const bool progressShown = FE::CREATEWINDOW(progressWindow, "FORM2", -1) == 0;
    if (progressShown) {
        trace::runStep("progress-window-shown");
    }
    const TypedAddress typed = checkTypedAddress(FE::GETWINDOWTEXTUTF8(EDIT1));
    FE::SETMOUSEPOINTER(context, FE::pointerBusy);

    const RunReport report = fetchAndList(typed);
    // No pump of its own comes between the run's end and its report. The run pumped every few
    // milliseconds while it downloaded (and while it rebuilt a list), so 終了 or the main window's
    // close made before its last few milliseconds has been heard; one made in them meets the report
    // box, as it would under the pumps' spacing anyway. A pump here would only take first what the
    // box's own loop takes before the box is on the screen: the window manager's pending changes
    // to the progress window, each of which Qt answers with a round trip to the X server.
    if (progressShown) {
        FE::DESTROYWINDOW(progressWindow);
    }
    FE::SETMOUSEPOINTER(context, FE::pointerNormal);
    // 終了 or closing the window during the run: the program ends as soon as the run has cleaned
    // up, with nothing more to read.
    if (FE::stopRequested() == FE::StopRequest::Quit) {
        files::releaseReplacedVersions();
        return;
    }
    trace::runStep("report-box", report.text);
    if (!report.details.empty()) {
        trace::runStep("report-details", report.details);
    }
    FE::MESSAGEBOX(context, reportTitle, report.text, 0, report.icon, report.details);
    files::releaseReplacedVersions();
    // The next run's download helper starts once this run is over, off the report's way.
    FB::prepareNextDownload();
}

void BUTTON3_ON(FE::Context& context)
{
    runCommand(context);
}
