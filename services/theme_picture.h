#pragma once
// Pictures from the desktop's icon theme, drawn whatever the theme ships them as.

#include <QColor>
#include <QPixmap>
#include <QString>

namespace FE {

// The icon theme's picture for `name` at `extent` × `extent` pixels, for a screen of `ratio`
// device pixels to a pixel. Qt's own loader is asked first. Where it gives nothing (a theme that
// has the picture only as SVG and a Qt without its SVG icon engine, or only as a symbolic picture,
// as Adwaita 48 ships its dialog pictures), the file is found through the themes' index.theme
// files (the theme in use, the themes it inherits, Qt's fallback theme, hicolor; `name` and then
// `name`-symbolic in each) and drawn here; a symbolic picture is drawn in `ink`, as the desktop
// draws it in the text's colour. A null pixmap when no theme has either.
QPixmap themePicture(const QString& name, int extent, qreal ratio, const QColor& ink);

}  // namespace FE
