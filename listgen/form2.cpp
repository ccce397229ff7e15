/*
 * Describes, as constant data, the small dialog that asks the user to wait. One helper builds both
 * text labels, so they share kind, colour and font and differ in name, text, place and click
 * procedures. The form and its labels refer to their event procedures by name; nothing here calls
 * them.
 */
#include "listgen/form2.h"

namespace {

// Both labels point at the one FE::lightGrey object rather than holding a colour of their own.
FE::ControlDef label(std::string_view name, std::string_view text, FE::Rect rect,
                     std::string_view click, std::string_view doubleClick)
{
    return FE::ControlDef{
        .name = name,
        .kind = FE::ControlKind::Label,
        .text = text,
        .rect = rect,
        .background = &FE::lightGrey,
        .font = {"ＭＳ Ｐゴシック", 10, FE::Charset::Default},
        .procedures = {{FE::Event::Click, click}, {FE::Event::DblClick, doubleClick}},
    };
}

}  // namespace

// The members must stay in the order FE::FormDef declares them, as C++ requires of designated
// initialisers. Because label() is an ordinary function, this object may be built at run time
// before main, so other files' static initialisers must not rely on it.
const FE::FormDef FORM2{
    .name = "FORM2",
    .caption = "FORM2",
    .frame = FE::FrameStyle::PopupDialog,
    .visibleAtStart = false,  // creating it shows it
    .designedPosition = {462, 445},
    .outerSize = {175, 77},
    .font = {"FixedSys", 18, FE::Charset::ShiftJis},
    .procedures =
        {
            {FE::Event::Start, "FORM2_START"},
            {FE::Event::End, "FORM2_END"},
            {FE::Event::SetFocus, "FORM2_SETFOCUS"},
            {FE::Event::KillFocus, "FORM2_KILLFOCUS"},
            {FE::Event::Resize, "FORM2_RESIZE"},
            {FE::Event::Click, "FORM2_CLICK"},
            {FE::Event::DblClick, "FORM2_DBLCLICK"},
            {FE::Event::MouseDown, "FORM2_MOUSEDOWN"},
            {FE::Event::MouseUp, "FORM2_MOUSEUP"},
            {FE::Event::MouseMove, "FORM2_MOUSEMOVE"},
            {FE::Event::QueryClose, "FORM2_QUERYCLOSE"},
            {FE::Event::NotifyIcon, "FORM2_NOTIFYICON"},
            {FE::Event::DropFiles, "FORM2_DROPFILES"},
            {FE::Event::MouseWheel, "FORM2_MOUSEWHEEL"},
        },
    .controls =
        {
            label("TEXT1", "処理中", {24, 16, 64, 16}, "TEXT1_CLICK", "TEXT1_DBLCLICK"),
            label("TEXT2", "しばらくお待ち下さい", {24, 40, 128, 16}, "TEXT2_CLICK",
                  "TEXT2_DBLCLICK"),
        },
    // Its caption is never shown; a screen reader announces what the window says.
    .accessibleName = "処理中 しばらくお待ち下さい",
    .accessibleRole = FE::AccessibleRole::Alert,
};
