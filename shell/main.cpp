#include "http/client_loader.h"
#include "proxy/desktop_proxy.h"
#include "services/application_start.h"
#include "services/fe.h"
#include "shell/main_program.h"
#include "shell/start_texts.h"

int main(int argc, char** argv)
{
    // The HTTP client's module loads, and the desktop's proxy settings are read, beside the event
    // loop once the main window is on its way, so their libraries cost the window's appearance
    // nothing and a Run seldom waits for them; one that does keeps its windows painted and hears
    // the stop gestures.
    return FE::startApplication(argc, argv, startTexts, tovanelProgram(), [] {
        http_client_module::startLoading(FE::paintWindowsAndTakeStopGestures);
        proxy::startDesktopProxyLookup();
        return mainProgram();
    });
}
