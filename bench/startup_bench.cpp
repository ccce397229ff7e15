// Start-up time: how long a fresh process takes until Tovanel's main window has been built and
// shown, against the same for a bare Qt window, on the same machine and platform plugin.
// Each sample is a whole process (exec, toolkit start, window shown, event loop turned once,
// exit), which is what a person waits for. Prints the medians and their ratio; the target is at
// most 2.
//
//   build-test/bench/startup_bench [samples]   (QT_QPA_PLATFORM picks the platform; offscreen
//                                               when unset)

#include "shell/main_program.h"
#include "shell/start_texts.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int runBareWindow(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(368, 119);
    window.setWindowTitle("bare");
    window.show();
    QTimer::singleShot(0, &application, [] { QCoreApplication::exit(0); });
    return QApplication::exec();
}

int runTovanelWindow(char* programName)
{
    // The mode argument is the benchmark's own; Tovanel starts without arguments, as from a menu.
    int argc = 1;
    char* argv[] = {programName, nullptr};
    return FE::startApplication(argc, argv, startTexts, tovanelProgram(), [] {
        bindEditBoxes();
        // The runtime built and showed the main window before calling us: turn the loop once so
        // it is painted, as the main program's first wait does, then end.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        return QApplication::exec();
    });
}

double timeChild(const char* self, const char* mode)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (child == 0) {
        execl(self, self, mode, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the %s child failed (status %d)\n", mode, status);
        std::exit(1);
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) {
        return runBareWindow(argc, argv);
    }
    if (argc > 1 && std::strcmp(argv[1], "--tovanel") == 0) {
        return runTovanelWindow(argv[0]);
    }

    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int samples = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
    timeChild(argv[0], "--bare");  // warm the file caches once for both
    timeChild(argv[0], "--tovanel");
    std::vector<double> bare, tovanel;
    for (int i = 0; i < samples; ++i) {
        bare.push_back(timeChild(argv[0], "--bare"));
        tovanel.push_back(timeChild(argv[0], "--tovanel"));
    }
    const double bareMs = median(bare);
    const double tovanelMs = median(tovanel);
    std::printf("platform %s, %d samples each\n", std::getenv("QT_QPA_PLATFORM"), samples);
    std::printf("bare Qt window shown:      %7.1f ms (median)\n", bareMs);
    std::printf("Tovanel main window shown: %7.1f ms (median)\n", tovanelMs);
    std::printf("ratio: %.2f (target: at most 2)\n", tovanelMs / bareMs);
    return 0;
}
