// Started by helper_link_test as the download helper would be: tells, over its control socket
// (descriptor 3), what it was started with, as "name=value" lines in one message.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "link/helper_channel.h"
#include "link/helper_spawn.h"

extern char** environ;

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    std::string report;
    report += "parent=" + std::string(argc > 1 ? argv[1] : "") + "\n";
    report += "ppid=" + std::to_string(::getppid()) + "\n";
    // Gives 1 when the process leads its own group, as it does after a setpgid(0, 0) or setsid()
    // before exec, and 0 when it stayed in its parent's group.
    report += "pgid-is-own=" + std::to_string(::getpgrp() == ::getpid()) + "\n";
    int variables = 0;
    for (char** e = environ; *e != nullptr; ++e)
        report += "env=" + std::string(*e) + "\n", ++variables;
    report += "variables=" + std::to_string(variables) + "\n";
    // The list also holds the descriptor that the iterator itself opened to read this folder.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // With the error code, a link that cannot be read gives an empty path instead of an
        // exception, so the report still goes out.
        std::error_code error;
        report += "fd " + entry.path().filename().string() + "=" +
                  fs::read_symlink(entry.path(), error).string() + "\n";
    }
    sigset_t mask;
    // A null new set changes nothing and only reads the current mask, which exec hands on to the
    // new program.
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    report += "sigterm-blocked=" + std::to_string(sigismember(&mask, SIGTERM)) + "\n";
    struct sigaction action {};
    sigaction(SIGXFSZ, nullptr, &action);
    report += "sigxfsz-default=" + std::to_string(action.sa_handler == SIG_DFL) + "\n";

    // The exit status tells whether the report was sent, apart from what it says.
    download_helper::Channel control{download_helper::OwnedFd(download_helper::controlDescriptor)};
    return control.send(report) ? 0 : 1;
}
