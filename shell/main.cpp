#include "http/client_loader.h"
#include "services/application_start.h"
#include "services/fe.h"
#include "shell/main_program.h"
#include "shell/start_texts.h"

int main(int argc, char** argv)
{
    // The HTTP client's module loads beside the event loop once the main window is on its way,
    // so its libraries cost the window's appearance nothing and a Run seldom waits for them; one
    // that does keeps its windows painted and hears the stop gestures.
    return FE::startApplication(argc, argv, startTexts, tovanelProgram(), [] {
        http_client_module::startLoading(FE::paintWindowsAndTakeStopGestures);
        return mainProgram();
    });
}
