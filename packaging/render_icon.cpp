// Renders the program's XPM icon as a square PNG of the given size for the desktop's icon theme.
// Enlargement is by whole pixels (nearest neighbour), so the hand-drawn pixels stay crisp.
//
// Usage: tovanel_render_icon INPUT.xpm OUTPUT.png SIZE

#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s INPUT.xpm OUTPUT.png SIZE\n", argv[0]);
        return 2;
    }
    const char* inputPath = argv[1];
    const char* outputPath = argv[2];
    char* sizeEnd = nullptr;
    const long size = std::strtol(argv[3], &sizeEnd, 10);
    if (*sizeEnd != '\0' || size < 1 || size > 1024) {
        std::fprintf(stderr, "%s: the size must be a number of pixels from 1 to 1024, not \"%s\"\n",
                     argv[0], argv[3]);
        return 2;
    }

    QImage icon;
    if (!icon.load(QString::fromLocal8Bit(inputPath), "XPM")) {
        std::fprintf(stderr, "%s: cannot read the XPM image %s\n", argv[0], inputPath);
        return 1;
    }
    if (icon.width() != icon.height() || size % icon.width() != 0) {
        std::fprintf(stderr,
                     "%s: %s is %d x %d; the size %ld must be a whole multiple of a square icon\n",
                     argv[0], inputPath, icon.width(), icon.height(), size);
        return 1;
    }

    const QImage rendered =
        icon.convertToFormat(QImage::Format_ARGB32)
            .scaled(int(size), int(size), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (!rendered.save(QString::fromLocal8Bit(outputPath), "PNG")) {
        std::fprintf(stderr, "%s: cannot write the PNG image %s\n", argv[0], outputPath);
        return 1;
    }
    return 0;
}
