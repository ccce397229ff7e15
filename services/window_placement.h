#pragma once
// Where the runtime puts its windows, and how it keeps a pop-up off the taskbar. The main window
// opens at its designed position, moved as little as needed to lie wholly on its screen. A pop-up
// belongs to the main window: it opens centred over it, wholly on the screen that holds it, and is
// no window of its own for the taskbar. Coordinates are the toolkit's device-independent pixels,
// so the rules hold at any scale factor.

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace FE {

// The top-left corner `wanted` for a window of outer size `size`, moved as little as needed to lie
// wholly within `available`; a window larger than `available` keeps to its top-left corner.
QPoint keptWithin(const QPoint& wanted, const QSize& size, const QRect& available);

// The top-left corner for a window of outer size `size` centred over `owner` (the owner's outer
// frame), kept within `available`.
QPoint centredOver(const QRect& owner, const QSize& size, const QRect& available);

// Where a window of outer size `size` designed to open at `designed` opens: kept within the
// available geometry of the screen that holds its designed centre (or the primary screen, when
// that lies on none).
QPoint onScreenFrom(const QPoint& designed, const QSize& size);

// Places `popup`, not yet shown, over `owner` by centredOver, within the available geometry of the
// screen that holds the owner's centre, makes it transient for the owner, and keeps it off the
// taskbar. Where the window system places windows itself (Wayland), only the transient parent is
// set.
void placeOver(QWidget& popup, QWidget& owner);

}  // namespace FE
