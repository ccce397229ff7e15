#include "http/download_client.h"
#include "http/fb.h"
#include "proxy/desktop_proxy.h"
#include "services/application_start.h"
#include "services/fe.h"
#include "shell/main_program.h"
#include "shell/start_texts.h"

#include <algorithm>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // The one way to have a download run where its helper cannot be confined: typed on purpose.
    if (FE::readCommandLine(std::vector<std::string>(argv + std::min(argc, 1), argv + argc))
            .allowUnconfinedDownload)
        download_helper::acceptUnconfinedDownloads();
    // --version also names the confinement the download helper applies on this machine.
    FE::StartTexts texts = startTexts;
    texts.versionDetails = download_helper::sandboxLine;
    // The first download helper starts, and the desktop's proxy settings are read beside the event
    // loop, once the main window is on its way: a Run finds the helper confined and waiting, and
    // one that waits for the proxy lookup keeps its windows painted and hears the stop gestures.
    const int endCode = FE::startApplication(argc, argv, texts, tovanelProgram(), [] {
        FB::prepareNextDownload();
        proxy::startDesktopProxyLookup();
        return mainProgram();
    });
    // A termination signal that came has ended the process by now, by its default action. The
    // windows are gone and the run has cleaned up; exit's teardown must not meet libproxy's worker
    // loading its modules.
    return proxy::endWithoutRacingTheLookup(endCode);
}
