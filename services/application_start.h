#pragma once
// How the program starts and ends: startApplication, and the steps it takes before the first
// window: the command line, read before the toolkit exists (Qt takes its own options only when its
// application object is built, and that needs a display); a display to open a window on; and Qt's
// own texts (context menus, standard buttons) in the user's language. The program's main() calls
// startApplication; the steps are named here for services/ and its tests.

#include "services/form_runtime.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLocale;
class QTranslator;

namespace FE {

// What the program says before it has a window: on its command line, and when it cannot open one.
// UTF-8, without a final line break. The runtime speaks Japanese when the user's language is
// Japanese, English otherwise.
struct StartTexts {
    // A reason that holds a name (a display's, a platform plugin's), which stands between these
    // words as it was given.
    struct Phrase {
        std::string_view before;
        std::string_view after;
    };
    struct Language {
        std::string_view usage;         // what --help prints; also follows a refused argument
        std::string_view badArgument;   // comes before an argument that is not understood
        std::string_view noWindow;      // the program ends without a window
        std::string_view noDisplaySet;  // why, when nothing names a display to open it on
        // Why the window system did not start, for the reasons Qt gives (in English, as Qt says
        // everything) that the runtime knows:
        Phrase displayUnreachable;         // no X server answers on the display named
        std::string_view displayNotNamed;  // the X platform was asked for, with no display
        Phrase waylandUnreachable;         // no Wayland compositor answers on the display named
        Phrase pluginNotFound;             // no platform plugin of that name
        Phrase pluginNotLoaded;            // the plugin of that name is there but did not load
        std::string_view unknownReason;    // any other reason; empty: Qt's own words stand
    };
    Language japanese;
    Language english;
    std::string_view version;  // what --version prints
    // Lines --version prints after the version, when set: what only the running system can say.
    std::string (*versionDetails)() = nullptr;
};

// Reads the command line first: --help (-h) and --version (-v) print and give 0, any argument but
// those, --allow-unconfined-download (which the program reads itself) and Qt's own options prints
// the usage and gives 2, all without a window. With no display
// to open a window on it says so and gives 1. Otherwise it creates the toolkit's application
// object (which takes Qt's options), builds the runtime for `program`, calls `mainProgram` once
// and gives its end code. Termination signals are watched from the start; when one came, the
// process ends by that signal instead, with its default action, once the main program has returned
// and the windows and the application object are gone.
int startApplication(int argc, char** argv, const StartTexts& texts, Program program,
                     const std::function<int()>& mainProgram);

// What the command line asks for. Qt's own options, with their values, ask for the window: the
// toolkit reads them itself.
struct CommandLine {
    enum class Request { Window, Help, Version, Refused };
    Request request = Request::Window;
    std::string refused;         // the argument not understood, for Refused
    bool namesDisplay = false;   // it names a platform or display (-platform, -display)
    bool namesPlatform = false;  // it names a platform (-platform)
    // --allow-unconfined-download: the user accepts a download whose helper cannot be confined.
    bool allowUnconfinedDownload = false;
};

// The arguments after the program's name, read in order; the first that asks for something other
// than the window decides.
CommandLine readCommandLine(const std::vector<std::string>& arguments);

// The texts in the user's language: Japanese when the system locale's language is Japanese.
const StartTexts::Language& inUsersLanguage(const StartTexts& texts);

// When the program must end before its window, it prints why and gives the end code: 0 after
// --help or --version (1 when that output cannot be written), 2 for an argument not understood,
// 1 when nothing names a display (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM, no -platform or
// -display). Nothing when it goes on to the window.
std::optional<int> endBeforeWindow(int argc, const char* const* argv, const StartTexts& texts);

// What the session tells a program about the desktop it runs in, and what the user chose for it:
// the environment's XDG_SESSION_TYPE, XDG_CURRENT_DESKTOP, XDG_SESSION_DESKTOP and
// QT_QPA_PLATFORM ("" when unset), and whether the command line names a platform.
struct Session {
    std::string_view sessionType;
    std::string_view currentDesktop;
    std::string_view sessionDesktop;
    std::string_view chosenPlatform;
    bool platformArgument = false;
};

// The platform to ask Qt for, where its own order serves the desktop badly: "xcb;wayland" in a
// GNOME session on Wayland, when the user chose none. GNOME's compositor draws no title bars for
// Wayland clients and Qt's fallback frame is foreign there; under XWayland the window manager
// frames and places the windows as on X11. Nothing elsewhere: Qt's own order stands.
std::optional<std::string_view> platformToAskFor(const Session& session);

// While it exists, Qt's own messages are held back, and a window-system platform that cannot start
// (a display that does not answer, a platform plugin that fails) ends the process with end code 1
// and the program's message, Qt's held warnings as the reason, instead of Qt's abort. The held
// messages go on to Qt's usual output when it ends. One at a time, around building the toolkit's
// application object.
class PlatformStartWatch {
public:
    explicit PlatformStartWatch(const StartTexts& texts);
    ~PlatformStartWatch();
    PlatformStartWatch(const PlatformStartWatch&) = delete;
    PlatformStartWatch& operator=(const PlatformStartWatch&) = delete;
};

// Installs Qt's own translations for `locale` into the application; they hold while the result
// lives. Nothing when Qt has none for that language (English needs none).
std::unique_ptr<QTranslator> installQtTranslations(const QLocale& locale);

}  // namespace FE
