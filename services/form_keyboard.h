#pragma once
// The keyboard handling of the runtime's forms, the way a dialog manager does it: Tab, Shift+Tab,
// Enter and Space are taken before the focused control sees them, unless Alt is held or the mouse
// is captured.
//  - Tab moves the focus to the next control in definition order that is a tab stop, enabled and
//    visible, Shift+Tab to the previous one; past either end the focus goes to the form itself,
//    and from there on to the other end. Ctrl+Tab in an edit box types a tab character.
//  - Enter or Space on a focused push button shows it pressed on key-down and clicks it on key-up;
//    auto-repeat is ignored. Other controls get these keys unchanged.
//  - While the form or the focused control is disabled the three keys are dropped.

class QKeyEvent;
class QWidget;

namespace FE {

class FormWindow;

// `receiver` is the widget the key event goes to: the form itself or one of its controls.
// Gives true when the key is taken (the receiver must not see it).
bool takeFormKey(FormWindow& form, QWidget& receiver, QKeyEvent& event);

}  // namespace FE
