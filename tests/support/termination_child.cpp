// A tiny program on the form runtime, run as a child process by the termination-signal tests:
//
//   termination_child DIRECTORY MODE
//
// It writes DIRECTORY/ready once it waits where MODE says, and the files a program's cleanup
// would leave as markers: DIRECTORY/cleaned from a destructor inside the procedure (with what
// the procedure saw), DIRECTORY/ended from a destructor in the main program.
//   idle      waits in the event loop
//   run       pumps inside a procedure until asked to stop
//   box       shows a message box inside a procedure
//   late-box  pumps until asked to stop, then shows a message box all the same
//   xfsz      writes past a lowered file-size limit and records how the write failed

#include "services/application_start.h"
#include "services/form_runtime.h"
#include "services/form_window.h"

#include <QPushButton>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::string directory;
std::string mode;
bool endRequested = false;

void writeMarker(const std::string& name, const std::string& content)
{
    std::ofstream(directory + "/" + name) << content;
}

// Writes its marker when it goes, however the scope is left.
struct Marker {
    std::string name;
    std::string content = "gone";
    ~Marker() { writeMarker(name, content); }
};

const char* nameOf(FE::StopRequest stop)
{
    switch (stop) {
    case FE::StopRequest::None: return "None";
    case FE::StopRequest::Cancel: return "Cancel";
    case FE::StopRequest::Quit: return "Quit";
    }
    return "?";
}

void pumpUntilStopped()
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (FE::stopRequested() == FE::StopRequest::None &&
           std::chrono::steady_clock::now() < giveUp)
        FE::paintWindowsAndTakeStopGestures();
}

void RUN_ON(FE::Context& context)
{
    Marker cleaned{"cleaned"};
    if (mode == "run" || mode == "late-box") {
        writeMarker("ready", "");
        pumpUntilStopped();
        cleaned.content = nameOf(FE::stopRequested());
    }
    if (mode == "box" || mode == "late-box") {
        // Fires inside the box's own loop, once the box is up.
        QTimer::singleShot(0, [] { writeMarker("ready", ""); });
        FE::MESSAGEBOX(context, "報告", "処理が完了しました", 0, 3);
        cleaned.content += " box closed";
    }
}

const FE::FormDef childMain{
    .name = "CHILDMAIN",
    .caption = "child",
    .frame = FE::FrameStyle::FixedWithMinimize,
    .visibleAtStart = true,
    .designedPosition = {0, 0},
    .outerSize = {206, 125},
    .font = {"ＭＳ Ｐゴシック", 10},
    .procedures = {},
    .controls = {{.name = "RUN",
                  .kind = FE::ControlKind::PushButton,
                  .text = "run",
                  .rect = {8, 8, 80, 24},
                  .font = {"ＭＳ Ｐゴシック", 10},
                  .procedures = {{FE::Event::Click, "RUN_ON"}}}},
};

// Ignored SIGXFSZ turns a write past the limit into a failed write, not the end of the process.
std::string writePastTheLimit()
{
    const rlimit limit{1000, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return "setrlimit failed";
    std::FILE* file = std::fopen((directory + "/big").c_str(), "wb");
    if (file == nullptr)
        return "cannot open";
    const std::string bytes(2000, 'x');
    const int fd = fileno(file);
    std::string outcome = "no failure";
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (write(fd, bytes.data(), bytes.size()) < 0) {
            outcome = errno == EFBIG ? "EFBIG" : "another error";
            break;
        }
    }
    std::fclose(file);
    return outcome;
}

int mainProgram()
{
    Marker ended{"ended"};
    if (mode == "xfsz") {
        ended.content = writePastTheLimit();
        return 0;
    }
    if (mode == "idle") {
        writeMarker("ready", "");
    } else {
        auto* run = FE::widgetOf(FE::GETDLGITEM(0, "run"));
        QTimer::singleShot(0, [run] { static_cast<QPushButton*>(run)->click(); });
    }
    while (!endRequested)
        FE::WAITEVENT(0);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    directory = argv[1];
    mode = argv[2];
    FE::Program program;
    program.mainForm = &childMain;
    program.procedures = {{"FE$RUN_ON", RUN_ON}};
    program.onMainWindowClose = [] { endRequested = true; };
    // The child's own arguments are not the program's command line.
    int programArgc = 1;
    return FE::startApplication(programArgc, argv, FE::StartTexts{}, std::move(program),
                                mainProgram);
}
