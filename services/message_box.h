#pragma once
// Scripting of FE::MESSAGEBOX for tests: while a script is installed, a message box is recorded
// and answered by the script instead of waiting for a person.

#include <functional>
#include <string>

namespace FE {

struct ShownMessage {
    std::string title;  // UTF-8
    std::string text;   // UTF-8
    int buttons;
    int icon;             // FE::iconInformation, FE::iconWarning, ...
    std::string details;  // UTF-8; empty when the box has no details button
};

// The script sees each message as it would have been shown and gives the box's answer.
using MessageBoxScript = std::function<int(const ShownMessage&)>;

void scriptMessageBoxes(MessageBoxScript script);
void stopScriptingMessageBoxes();

}  // namespace FE
