/*
 * Describes the main window as constant data. The builder functions fill in what controls of one
 * kind share, and MAINFORM gathers their results with the form's own caption, size and events.
 * Nothing here opens a window: tovanelProgram hands the runtime a pointer to MAINFORM. Events name
 * their procedures as text only; tovanelProgram lists the functions it supplies under such a name
 * with "FE$" in front.
 */
#include "shell/mainform.h"

#include "shell/tovanel_icon.xpm"
#include "tovanel_version.h"

namespace {

using FE::ControlDef;
using FE::ControlKind;
using FE::Event;

// Shared by all three builders; the form itself uses the same face at size 13.
constexpr FE::FontDef controlFont{"ＭＳ Ｐゴシック", 10, FE::Charset::Default};

// What a screen reader calls an edit box and says about it: a box has no caption of its own, and
// the group boxes around them are not tied to them.
struct Spoken {
    // Views, not copies: the text must outlive them, as the string literals used here do.
    std::string_view name;
    std::string_view description;
};

constexpr Spoken address{"アドレス", "http:// または https:// で始まるページのアドレス"};

constexpr Spoken extension(std::string_view name)
{
    return {name, "半角 3 文字の拡張子（例: jpg）"};
}

// Every edit box: single line, left aligned, thin border and sunken edge, scrolling sideways,
// keeping its selection marked without the focus, a tab stop, at most 32767 characters.
ControlDef editBox(std::string_view name, std::string_view text, FE::Rect rect, Spoken spoken,
                   std::string_view change, std::string_view setFocus, std::string_view killFocus)
{
    // The initializers have to keep the order in which ControlDef declares its members, or this
    // does not compile. The procedure names arrive as plain views in the order change, focus
    // gained, focus lost, so the compiler would not notice two of them swapped.
    return ControlDef{
        .name = name,
        .kind = ControlKind::Edit,
        .text = text,
        .accessibleName = spoken.name,
        .accessibleDescription = spoken.description,
        .rect = rect,
        .background = &FE::white,
        .font = controlFont,
        .tabStop = true,
        .maxLength = 32767,
        .border = true,
        .sunkenEdge = true,
        .autoHScroll = true,
        .keepSelection = true,
        .procedures = {{Event::Change, change},
                       {Event::SetFocus, setFocus},
                       {Event::KillFocus, killFocus}},
    };
}

// Sets no accessible name, so the caption has to serve as one; the accessibility test expects the
// caption as the name and an empty description.
ControlDef pushButton(std::string_view name, std::string_view text, FE::Rect rect,
                      std::string_view click)
{
    return ControlDef{
        .name = name,
        .kind = ControlKind::PushButton,
        .text = text,
        .rect = rect,
        .background = &FE::lightGrey,
        .font = controlFont,
        .tabStop = true,
        .procedures = {{Event::Click, click}},
    };
}

// Leaves tabStop at ControlDef's default, unlike the other two builders.
ControlDef groupBox(std::string_view name, std::string_view text, FE::Rect rect)
{
    return ControlDef{
        .name = name,
        .kind = ControlKind::GroupBox,
        .text = text,
        .rect = rect,
        .background = &FE::lightGrey,
        .font = controlFont,
        .procedures = {},  // a group box has no events
    };
}

}  // namespace

// Rectangles are left, top, width, height. The extension boxes abut: EDIT2 ends at 16 + 48 = 64,
// where EDIT3 starts, and EDIT6 ends at 208 + 48 = 256, inside GROUP1's right edge at 264. BUTTON1
// starts where BUTTON3 ends, at 64 + 24 = 88. Control names are also used in main_program.cpp, for
// binding the boxes and naming the exit control, so rename them together. TOVANEL_VERSION_TEXT
// must be a string literal, as it is joined to the caption by adjacency; the accessibility test
// expects the whole title.
const FE::FormDef MAINFORM{
    .name = "MAINFORM",
    .caption = "Tovanel Ver" TOVANEL_VERSION_TEXT,
    .frame = FE::FrameStyle::FixedWithMinimize,
    .visibleAtStart = true,
    .iconXpm = tovanel_icon,
    .iconName = "tovanel",
    .designedPosition = {150, 169},
    .outerSize = {374, 144},
    .font = {"ＭＳ Ｐゴシック", 13, FE::Charset::Default},
    .procedures =
        {
            {Event::Start, "MAINFORM_START"},
            {Event::End, "MAINFORM_END"},
            {Event::SetFocus, "MAINFORM_SETFOCUS"},
            {Event::KillFocus, "MAINFORM_KILLFOCUS"},
            {Event::Resize, "MAINFORM_RESIZE"},
            {Event::Click, "MAINFORM_CLICK"},
            {Event::DblClick, "MAINFORM_DBLCLICK"},
            {Event::MouseDown, "MAINFORM_MOUSEDOWN"},
            {Event::MouseUp, "MAINFORM_MOUSEUP"},
            {Event::MouseMove, "MAINFORM_MOUSEMOVE"},
            {Event::QueryClose, "MAINFORM_QUERYCLOSE"},
        },
    .controls =
        {
            editBox("EDIT1", "", {16, 24, 336, 24}, address, "EDIT1_CHANGE", "EDIT1_SETFOCUS",
                    "EDIT1_KILLFOCUS"),
            pushButton("BUTTON3", "実行", {272, 64, 88, 24}, "BUTTON3_ON"),
            editBox("EDIT2", "jpg", {16, 80, 48, 24}, extension("拡張子 1"), "EDIT2_CHANGE",
                    "EDIT2_SETFOCUS", "EDIT2_KILLFOCUS"),
            editBox("EDIT3", "png", {64, 80, 48, 24}, extension("拡張子 2"), "EDIT3_CHANGE",
                    "EDIT3_SETFOCUS", "EDIT3_KILLFOCUS"),
            editBox("EDIT4", "gif", {112, 80, 48, 24}, extension("拡張子 3"), "EDIT4_CHANGE",
                    "EDIT4_SETFOCUS", "EDIT4_KILLFOCUS"),
            editBox("EDIT5", "", {160, 80, 48, 24}, extension("拡張子 4"), "EDIT5_CHANGE",
                    "EDIT5_SETFOCUS", "EDIT5_KILLFOCUS"),
            editBox("EDIT6", "", {208, 80, 48, 24}, extension("拡張子 5"), "EDIT6_CHANGE",
                    "EDIT6_SETFOCUS", "EDIT6_KILLFOCUS"),
            groupBox("GROUP1", "リストアップファイル拡張子", {8, 64, 256, 48}),
            pushButton("BUTTON1", "終了", {272, 88, 88, 24}, "OWARI_ON"),
            groupBox("GROUP2", "アドレス", {8, 8, 352, 48}),
        },
};
