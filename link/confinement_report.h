#pragma once
// What the confinement reports: the layers it applied, or the step that failed, each with its
// description. Every part is a number or a name of ours, never a text of the system's: the helper
// sends them to the program, which writes the words.

#include <string>

namespace helper {

// The newest Landlock ABI whose rights the confinement knows; a newer kernel is used at this one.
constexpr int newestLandlockAbi = 7;

// The layers that were applied.
struct Confinement {
    int landlockAbi = 0;  // 0: no Landlock
    bool seccomp = false;
    // Without seccomp: the errno the kernel (or a tool or container the helper runs under)
    // refused the filter with; 0 when the filter was left out on purpose.
    int seccompRefusal = 0;
};

struct ConfinementFailure {
    enum class Kind {
        Setup,                 // a step of the confinement itself failed
        SystemFileUnreadable,  // confined, the helper cannot open a file the transfer needs
    };
    Kind kind = Kind::Setup;
    std::string step;  // the call or check that failed: "landlock_add_rule", "open", ...
    std::string path;  // the file concerned, where there is one
    int number = 0;    // errno
};

// What applies, for a person: "Landlock ABI 2, seccomp", "no Landlock, seccomp", ...
std::string describe(const Confinement& applied);

// What failed, for a developer, in numbers only: "landlock_add_rule /etc/ssl: errno 22".
std::string describe(const ConfinementFailure& failure);

}  // namespace helper
