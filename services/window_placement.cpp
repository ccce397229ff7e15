/*
 * Works out top-left corners for windows and applies one to a pop-up. Clamping happens in
 * keptWithin alone: centredOver and onScreenFrom settle on a wanted corner and pass it on with the
 * area to stay in. placeOver runs in a fixed order: native windows first, then the transient
 * parent, then position and taskbar state, the last two skipped under Wayland.
 */
#include "services/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace FE {
namespace {

// Waits for the X server's answer; the 0 has the atom created if it does not exist yet. A failed
// request gives XCB_ATOM_NONE. The reply is allocated by xcb and is the caller's to free.
xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// The toolkit has no call for it, so the state goes straight onto the X window. It must be there
// before the window is mapped: a window manager reads a window's initial state once, when it
// takes the window on. The toolkit merges its own states into what it finds when it maps.
void keepOffTaskbar(QWidget& window)
{
    // Null when Qt runs on a platform other than X11, such as offscreen; there is no X window to
    // mark then.
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr)
        return;
    xcb_connection_t* connection = x11->connection();
    const xcb_atom_t state = atomNamed(connection, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = atomNamed(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE)
        return;
    // Appending leaves states already on the window in place, where replacing would drop them.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, static_cast<xcb_window_t>(window.winId()),
                        state, XCB_ATOM_ATOM, 32, 1, &skipTaskbar);
    xcb_flush(connection);
}

bool windowSystemPlacesWindows()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace

QPoint keptWithin(const QPoint& wanted, const QSize& size, const QRect& available)
{
    // The near edge is applied last, so it wins for an oversized window. Wanted x 1800 with width
    // 374 in an area from 0 to 1920 gives min(1800, 1546) = 1546.
    const int left =
        std::max(std::min(wanted.x(), available.left() + available.width() - size.width()),
                 available.left());
    const int top =
        std::max(std::min(wanted.y(), available.top() + available.height() - size.height()),
                 available.top());
    return {left, top};
}

QPoint centredOver(const QRect& owner, const QSize& size, const QRect& available)
{
    return keptWithin({owner.left() + (owner.width() - size.width()) / 2,
                       owner.top() + (owner.height() - size.height()) / 2},
                      size, available);
}

QPoint onScreenFrom(const QPoint& designed, const QSize& size)
{
    QScreen* screen = QGuiApplication::screenAt(QRect(designed, size).center());
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? keptWithin(designed, size, screen->availableGeometry()) : designed;
}

void placeOver(QWidget& popup, QWidget& owner)
{
    // winId() creates the native window; without it windowHandle() may still be null and the
    // transient parent would not be set.
    popup.winId();
    owner.winId();
    if (popup.windowHandle() != nullptr && owner.windowHandle() != nullptr)
        popup.windowHandle()->setTransientParent(owner.windowHandle());
    if (windowSystemPlacesWindows())
        return;
    const QRect ownerFrame = owner.frameGeometry();
    QScreen* screen = QGuiApplication::screenAt(ownerFrame.center());
    if (screen == nullptr)
        screen = owner.screen();
    const QRect available = screen != nullptr ? screen->availableGeometry() : ownerFrame;
    popup.move(centredOver(ownerFrame, popup.frameGeometry().size(), available));
    keepOffTaskbar(popup);
}

}  // namespace FE
