#include "services/theme_picture.h"

#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QStringList>
#include <QSvgRenderer>

#include <climits>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace FE {
namespace {

// One folder of an icon theme as its index.theme describes it (the freedesktop icon theme rules:
// Size, Type, MinSize and MaxSize, Threshold; folders for another scale are left out).
struct ThemeFolder {
    enum class Type { Fixed, Scalable, Threshold };
    QString name;
    Type type = Type::Threshold;
    int size = 0;
    int minSize = 0;
    int maxSize = 0;
    int threshold = 2;

    // How far `extent` is from the sizes the folder is made for: 0 for one of them.
    int distanceTo(int extent) const
    {
        switch (type) {
        case Type::Fixed: return std::abs(extent - size);
        case Type::Scalable:
            return extent < minSize ? minSize - extent : extent > maxSize ? extent - maxSize : 0;
        case Type::Threshold:
            return extent < size - threshold   ? size - threshold - extent
                   : extent > size + threshold ? extent - size - threshold
                                               : 0;
        }
        return INT_MAX;
    }
};

struct IconTheme {
    QStringList roots;  // the theme's folder in every search path that has one
    std::vector<ThemeFolder> folders;
    QStringList parents;
};

// The theme named `name` as the first search path that holds its index.theme describes it.
std::optional<IconTheme> readTheme(const QString& name, const QStringList& searchPaths)
{
    IconTheme theme;
    QString index;
    for (const QString& path : searchPaths) {
        const QString root = path + QLatin1Char('/') + name;
        if (!QFileInfo(root).isDir())
            continue;
        theme.roots << root;
        if (index.isEmpty() && QFileInfo::exists(root + QStringLiteral("/index.theme")))
            index = root + QStringLiteral("/index.theme");
    }
    if (index.isEmpty())
        return std::nullopt;
    QSettings settings(index, QSettings::IniFormat);
    theme.parents = settings.value(QStringLiteral("Icon Theme/Inherits")).toStringList();
    const QStringList folders =
        settings.value(QStringLiteral("Icon Theme/Directories")).toStringList();
    for (const QString& folderName : folders) {
        settings.beginGroup(folderName);
        ThemeFolder folder;
        folder.name = folderName;
        folder.size = settings.value(QStringLiteral("Size")).toInt();
        folder.minSize = settings.value(QStringLiteral("MinSize"), folder.size).toInt();
        folder.maxSize = settings.value(QStringLiteral("MaxSize"), folder.size).toInt();
        folder.threshold = settings.value(QStringLiteral("Threshold"), 2).toInt();
        const QString type = settings.value(QStringLiteral("Type")).toString();
        folder.type = type == QStringLiteral("Fixed")      ? ThemeFolder::Type::Fixed
                      : type == QStringLiteral("Scalable") ? ThemeFolder::Type::Scalable
                                                           : ThemeFolder::Type::Threshold;
        const int scale = settings.value(QStringLiteral("Scale"), 1).toInt();
        settings.endGroup();
        if (folder.size > 0 && scale == 1)
            theme.folders.push_back(folder);
    }
    return theme;
}

// The theme's file for `name`: from a folder made for `extent` where there is one, else from the
// folder nearest to it; empty when the theme itself has no such picture.
QString fileInTheme(const IconTheme& theme, const QString& name, int extent)
{
    QString nearest;
    int nearestDistance = INT_MAX;
    for (const ThemeFolder& folder : theme.folders)
        for (const QString& root : theme.roots)
            for (const char* suffix : {".png", ".svg", ".xpm"}) {
                const QString file = root + QLatin1Char('/') + folder.name + QLatin1Char('/') +
                                     name + QLatin1String(suffix);
                if (!QFileInfo::exists(file))
                    continue;
                const int distance = folder.distanceTo(extent);
                if (distance == 0)
                    return file;
                if (distance < nearestDistance) {
                    nearest = file;
                    nearestDistance = distance;
                }
            }
    return nearest;
}

// The file for the first of `names` that the theme in use has, looked for in each theme of the
// chain in turn (a theme, then what it inherits, depth first); every theme is read once.
QString themeFile(const QStringList& names, int extent)
{
    const QStringList searchPaths = QIcon::themeSearchPaths();
    QStringList visited;
    const auto search = [&](const auto& self, const QString& themeName) -> QString {
        if (themeName.isEmpty() || visited.contains(themeName))
            return {};
        visited << themeName;
        const std::optional<IconTheme> theme = readTheme(themeName, searchPaths);
        if (!theme)
            return {};
        for (const QString& name : names)
            if (QString file = fileInTheme(*theme, name, extent); !file.isEmpty())
                return file;
        for (const QString& parent : theme->parents)
            if (QString file = self(self, parent); !file.isEmpty())
                return file;
        return {};
    };
    for (const QString& themeName :
         {QIcon::themeName(), QIcon::fallbackThemeName(), QStringLiteral("hicolor")})
        if (QString file = search(search, themeName); !file.isEmpty())
            return file;
    return {};
}

// A theme is read and searched once for each picture, set of folders and size the program asks
// about: a reused box shows the same pictures at the end of every run.
QString cachedThemeFile(const QStringList& names, int extent)
{
    static QHash<QString, QString> found;
    const QString key = QStringList{QIcon::themeName(), QIcon::fallbackThemeName(),
                                    QIcon::themeSearchPaths().join(QLatin1Char(':')),
                                    names.join(QLatin1Char(':')), QString::number(extent)}
                            .join(QLatin1Char('\n'));
    const auto known = found.constFind(key);
    if (known != found.constEnd())
        return *known;
    const QString file = themeFile(names, extent);
    found.insert(key, file);
    return file;
}

QImage drawnFile(const QString& file, const QSize& pixels)
{
    if (!file.endsWith(QStringLiteral(".svg")))
        return QImage(file)
            .scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QSvgRenderer renderer(file);
    if (!renderer.isValid())
        return {};
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

}  // namespace

QPixmap themePicture(const QString& name, int extent, qreal ratio, const QColor& ink)
{
    const QSize size(extent, extent);
    if (const QIcon themed = QIcon::fromTheme(name); !themed.isNull())
        if (QPixmap picture = themed.pixmap(size, ratio); !picture.isNull())
            return picture;
    const QString symbolic = name + QStringLiteral("-symbolic");
    const QString file = cachedThemeFile({name, symbolic}, extent);
    if (file.isEmpty())
        return {};
    QImage image = drawnFile(file, size * ratio);
    if (image.isNull())
        return {};
    if (QFileInfo(file).completeBaseName() == symbolic) {
        // A symbolic picture is one shape; its colour is the text's.
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), ink);
    }
    QPixmap picture = QPixmap::fromImage(std::move(image));
    picture.setDevicePixelRatio(ratio);
    return picture;
}

}  // namespace FE
