#pragma once
// The window operations the program calls. They act on the one form runtime that is running
// (form_runtime.h); this header names no toolkit type, so the program's logic stays free of Qt.
// Every operation is called on the main thread, the one that created the toolkit's application
// object and makes every widget call. The process has other threads (the toolkit's X event reader
// and D-Bus threads, libcurl's resolver), but none of them calls these operations or touches a
// widget.

#include <cstdint>
#include <string>
#include <string_view>

namespace FE {

// A window the runtime built: a form or one of its controls. Opaque outside services/.
class Window;

// Which window a binding or a context names. A window built after another is gone may get that
// window's address, never its id, so the runtime asks whether a window still exists by its id.
// 0 names none.
using WindowId = std::uint64_t;

// A program variable bound to a window (FE::ATTACH, FE::CREATEWINDOW).
struct Binding {
    Window* window = nullptr;
    WindowId windowId = 0;  // the id of `window` when it was bound
};

// The value the runtime hands to every event procedure call: which form and control the event
// came from and which procedure it named. A procedure passes it on to SETMOUSEPOINTER and
// MESSAGEBOX.
struct Context {
    Window* form = nullptr;
    Window* control = nullptr;  // nullptr when the event is the form's own
    std::string_view procedure;
    WindowId formId = 0;  // the id of `form`
};

// Pointer codes of SETMOUSEPOINTER.
inline constexpr int pointerNormal = 0;
inline constexpr int pointerBusy = 2;

// Icon codes of MESSAGEBOX: iconWarning for a failure, iconInformation (as any other code) for
// everything else.
inline constexpr int iconInformation = 3;
inline constexpr int iconWarning = 48;

// The control named `controlName` on form `form` (0: the main window), names matched without
// regard to case; nullptr when there is none.
Window* GETDLGITEM(int form, std::string_view controlName);

// Binds `variable` to `window` (what GETDLGITEM gave, or nullptr): later operations given the
// variable act on that window while it exists.
void ATTACH(Binding& variable, Window* window);

// Waits for the next event, dispatches it, and returns.
void WAITEVENT(int flags);

// Builds the form named `formName` and shows it, painted, binds `variable` to it and returns at
// once. Gives 0, or -1 when no such form is defined.
int CREATEWINDOW(Binding& variable, std::string_view formName, int parent);

// The window bound to `variable` is gone and the variable is unbound.
void DESTROYWINDOW(Binding& variable);

// Pointer shape for the whole program: pointerBusy while work runs, pointerNormal after it.
void SETMOUSEPOINTER(const Context& context, int code);

// A modal message box with one OK button (buttons 0) and the icon `icon` names; waits until the
// user closes it. Title and text are UTF-8 plain text; the text may run to several lines. Non-empty
// `details` (UTF-8 plain text, the technical side of what the text says) wait behind the box's
// details button, folded away each time the box opens. Gives 1 (OK).
int MESSAGEBOX(const Context& context, std::string_view title, std::string_view text, int buttons,
               int icon, std::string_view details = {});

// The current text of the bound control as code-page-932 bytes, read anew at each call. A character
// with no code-page-932 form becomes "?".
std::string GETWINDOWTEXT(const Binding& variable);

// The current text of the bound control as UTF-8, for text that must keep every character typed.
std::string GETWINDOWTEXTUTF8(const Binding& variable);

// How the user asked the event procedure now running to stop, since it began: Cancel for Esc,
// Quit for the exit control, the main window's close or a termination signal. A later Quit
// outweighs a Cancel. Long work learns of it through paintWindowsAndTakeStopGestures.
enum class StopRequest { None, Cancel, Quit };
StopRequest stopRequested();

// The pump of long work inside an event procedure: lets the windows repaint and takes the stop
// gestures (stopRequested), while every other key, mouse and wheel event is dropped, not kept for
// later. Cheap enough to call from every callback of a transfer: it does real work at most every
// few milliseconds.
void paintWindowsAndTakeStopGestures();

}  // namespace FE
