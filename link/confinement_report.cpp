/*
 * Puts the confinement's outcome into one line of text, either the layers applied or the step that
 * failed.
 */
#include "link/confinement_report.h"

namespace helper {

std::string describe(const Confinement& applied)
{
    std::string text = applied.landlockAbi > 0
                           ? "Landlock ABI " + std::to_string(applied.landlockAbi)
                           : "no Landlock";
    text += applied.seccomp ? ", seccomp" : ", no seccomp";
    return text;
}

std::string describe(const ConfinementFailure& failure)
{
    std::string text = failure.step;
    if (!failure.path.empty())
        text += " " + failure.path;
    // Tells the two kinds apart: "open /etc/ssl after confining: errno 13" against "open /etc/ssl:
    // errno 13" for a setup step.
    if (failure.kind == ConfinementFailure::Kind::SystemFileUnreadable)
        text += " after confining";
    return text + ": errno " + std::to_string(failure.number);
}

}  // namespace helper
