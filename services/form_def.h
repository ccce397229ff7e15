#pragma once
// Form definitions: what a window looks like and which procedure each of its events names,
// as plain data. The runtime (form_runtime.h) builds windows from them; they hold no logic.
// Texts are UTF-8, the toolkit's own encoding; sizes and positions are pixels.

#include <cstdint>
#include <string_view>
#include <vector>

namespace FE {

enum class ControlKind {
    Edit,        // single-line edit box
    PushButton,  // plain push button
    GroupBox,    // frame with its caption at the top left
    Label,       // static text
};

// The events a definition can name a procedure for.
enum class Event {
    Start,
    End,
    SetFocus,
    KillFocus,
    Resize,
    Click,
    DblClick,
    MouseDown,
    MouseUp,
    MouseMove,
    QueryClose,
    NotifyIcon,
    DropFiles,
    MouseWheel,
    Change,  // an edit box's text changed
};

enum class Charset { Default, ShiftJis };

enum class Alignment { Left, Center, Right };

struct Rgb {
    std::uint8_t red, green, blue;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb white{255, 255, 255};
inline constexpr Rgb lightGrey{192, 192, 192};
inline constexpr Rgb black{0, 0, 0};

struct FontDef {
    std::string_view family;
    int pointSize;
    Charset charset = Charset::Default;
};

struct Rect {
    int left, top, width, height;
};

struct EventProcedure {
    Event event;
    std::string_view procedure;  // without the "FE$" the program's table adds
};

struct ControlDef {
    std::string_view name;
    ControlKind kind;
    std::string_view text;
    // What assistive technology (a screen reader) calls the control and says about it; empty:
    // what the toolkit derives, such as a button's caption. Nothing of it shows on the screen.
    std::string_view accessibleName = {};
    std::string_view accessibleDescription = {};
    Rect rect;                        // in the form's client area
    const Rgb* background = nullptr;  // nullptr: the system's colour
    Rgb textColour = black;
    FontDef font;
    bool visible = true;
    bool enabled = true;
    bool tabStop = false;
    Alignment alignment = Alignment::Left;
    // Edit boxes only.
    int maxLength = 0;    // characters; 0: no limit of the definition's own
    bool border = false;  // thin border
    bool sunkenEdge = false;
    bool autoHScroll = false;    // the text scrolls sideways when typing reaches the right edge
    bool keepSelection = false;  // a selection stays marked when the box loses the focus
    std::vector<EventProcedure> procedures;
};

enum class FrameStyle {
    // Title bar with system menu and minimize button, fixed border, no maximize button.
    FixedWithMinimize,
    // Pop-up window with a raised dialog frame: no title bar, no buttons, no sizing border.
    PopupDialog,
};

struct Point {
    int x, y;
};

struct Size {
    int width, height;
};

// What a form is to assistive technology.
enum class AccessibleRole {
    Window,  // a window the user works in
    Alert,   // a window that only tells something: announced when it appears, gone when it goes
};

struct FormDef {
    std::string_view name;
    std::string_view caption;
    FrameStyle frame;
    bool visibleAtStart;
    const char* const* iconXpm = nullptr;  // XPM image data, nullptr for none
    // The icon theme's name for the program's icon: where the theme has it (an installed
    // program), its pictures drawn for each size stand in for the XPM. Empty: the XPM alone.
    std::string_view iconName = {};
    Point designedPosition;                // screen pixels, of the outer frame; a pop-up form
                                           // opens centred over the main form instead
    Size outerSize;                        // frame and title bar included
    FontDef font;
    const Rgb* background = nullptr;  // nullptr: the system's colour
    std::vector<EventProcedure> procedures;
    std::vector<ControlDef> controls;  // creation order, which is also the focus order
    // As for a control; an empty name leaves the caption as the form's name.
    std::string_view accessibleName = {};
    std::string_view accessibleDescription = {};
    AccessibleRole accessibleRole = AccessibleRole::Window;
};

}  // namespace FE
