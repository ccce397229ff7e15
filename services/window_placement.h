#pragma once
// Where the runtime puts a pop-up form, and how it keeps it off the taskbar. A pop-up belongs to
// the main window: it opens centred over it, wholly on the screen that holds it, and is no window
// of its own for the taskbar. Coordinates are the toolkit's device-independent pixels, so the rule
// holds at any scale factor.

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace FE {

// The top-left corner for a window of outer size `size` centred over `owner` (the owner's outer
// frame), moved as little as needed to lie wholly within `available`; a window larger than
// `available` keeps to its top-left corner.
QPoint centredOver(const QRect& owner, const QSize& size, const QRect& available);

// Places `popup`, not yet shown, over `owner` by centredOver, within the available geometry of the
// screen that holds the owner's centre, makes it transient for the owner, and keeps it off the
// taskbar. Where the window system places windows itself (Wayland), only the transient parent is
// set.
void placeOver(QWidget& popup, QWidget& owner);

}  // namespace FE
