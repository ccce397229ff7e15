#include "listgen/run_command.h"

#include "http/fb.h"
#include "listgen/address_split.h"
#include "listgen/edit_boxes.h"
#include "listgen/list_writer.h"
#include "listgen/run_files.h"
#include "listgen/run_messages.h"
#include "listgen/scan_page.h"

FE::Binding progressWindow;

namespace {

constexpr int connectionNumber = 1;

// Download, scan and list; gives the text the run ends with.
std::string fetchAndList(const AddressSplit& address)
{
    FB::setProgressCallback([] {
        FE::keepWindowsPainted();
        return true;
    });
    FB::HTTPOPEN(connectionNumber, address.hostText(),
                 address.https ? FB::Scheme::Https : FB::Scheme::Http);
    const FB::GetResult download =
        FB::HTTPGET(connectionNumber, address.documentPath, pageFileName, 0);
    FB::HTTPCLOSE(connectionNumber);
    if (!download.ok) {
        return failureMessage(pageNotFetched, download.reason);
    }

    ReferenceList references;
    const ScanOutcome scan = scanPage(references);
    if (scan.failure) {
        return failureMessage(workHtmlNotRead, files::describe(*scan.failure));
    }
    if (scan.count == 0) {
        return completionMessage(0, false);
    }
    if (const auto failure = writeList(references, scan.count, address.baseAddress)) {
        return failureMessage(listNotWritten, files::describe(*failure));
    }
    return completionMessage(scan.count, scan.overflowed);
}

}  // namespace

void runCommand(FE::Context& context)
{
    FE::CREATEWINDOW(progressWindow, "FORM2", -1);
    const AddressSplit address = splitAddress(FE::GETWINDOWTEXT(EDIT1));
    FE::SETMOUSEPOINTER(context, FE::pointerBusy);

    const std::string report = fetchAndList(address);

    FE::DESTROYWINDOW(progressWindow);
    FE::SETMOUSEPOINTER(context, FE::pointerNormal);
    FE::MESSAGEBOX(context, reportTitle, report, 0, 3);
}

void BUTTON3_ON(FE::Context& context)
{
    runCommand(context);
}
