#include "listgen/run_command.h"

#include "files/run_trace.h"
#include "http/fb.h"
#include "listgen/address_split.h"
#include "listgen/list_writer.h"
#include "listgen/reference_scanner.h"
#include "listgen/run_messages.h"
#include "shell/edit_bindings.h"

FE::Binding progressWindow;

namespace {

constexpr int connectionNumber = 1;
constexpr const char* pageFile = "work.html";

// Download, scan and list; gives the text the run ends with.
std::string fetchAndList(const AddressSplit& address)
{
    FB::setProgressCallback(FE::keepWindowsPainted);
    FB::HTTPOPEN(connectionNumber, address.hostText(),
                 address.https ? FB::Scheme::Https : FB::Scheme::Http);
    const FB::GetResult download = FB::HTTPGET(connectionNumber, address.documentPath, pageFile, 0);
    files::traceRunStep("download-done");
    FB::HTTPCLOSE(connectionNumber);
    if (!download.ok) {
        return failureMessage(pageNotFetched, download.reason);
    }

    ReferenceList references;
    const ScanOutcome scan = scanPage(references);
    files::traceRunStep("scan-done");
    if (scan.failure) {
        return failureMessage(workHtmlNotRead, *scan.failure);
    }
    if (entryCount == 0) {
        return completionMessage(0, false);
    }
    if (const auto failure = writeList(references, entryCount, address.baseAddress)) {
        return failureMessage(listNotWritten, *failure);
    }
    files::traceRunStep("list-written");
    return completionMessage(entryCount, scan.overflowed);
}

}  // namespace

void runCommand(FE::Context& context)
{
    files::traceRunStep("click");
    FE::CREATEWINDOW(progressWindow, "FORM2", -1);
    files::traceRunStep("progress-window-shown");
    const AddressSplit address = splitAddress(FE::GETWINDOWTEXT(EDIT1));
    FE::SETMOUSEPOINTER(context, FE::pointerBusy);

    const std::string report = fetchAndList(address);

    FE::DESTROYWINDOW(progressWindow);
    FE::SETMOUSEPOINTER(context, FE::pointerNormal);
    files::traceRunStep("report-box");
    FE::MESSAGEBOX(context, reportTitle, report, 0, 3);
}

void BUTTON3_ON(FE::Context& context)
{
    runCommand(context);
}
