#include "helper/download_client.h"
#include "http/fb.h"
#include "services/application_start.h"
#include "services/fe.h"
#include "shell/main_program.h"
#include "shell/start_texts.h"

int main(int argc, char** argv)
{
    // --version also names the confinement the download helper applies on this machine.
    FE::StartTexts texts = startTexts;
    texts.versionDetails = download_helper::sandboxLine;
    // The first download helper starts once the main window is on its way, so a Run finds it
    // confined and waiting.
    return FE::startApplication(argc, argv, texts, tovanelProgram(), [] {
        FB::prepareNextDownload();
        return mainProgram();
    });
}
