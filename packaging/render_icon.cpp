// Renders one of the program's icon drawings as a square PNG of the given size for the desktop's
// icon theme. Each drawing is made on a grid of its own size (the main one on the window's 32 x 32
// grid, the small ones on 16, 22, 24 and 48), so its edges fall on pixel edges at that size and on
// its multiples; in between, the rendering is smooth rather than enlarged pixels.
//
// Usage: tovanel_render_icon INPUT.svg OUTPUT.png SIZE

#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s INPUT.svg OUTPUT.png SIZE\n", argv[0]);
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

    QSvgRenderer renderer(QString::fromLocal8Bit(inputPath));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "%s: cannot read the SVG image %s\n", argv[0], inputPath);
        return 1;
    }
    const QSize designed = renderer.defaultSize();
    if (designed.width() != designed.height()) {
        std::fprintf(stderr, "%s: %s is %d x %d, not square\n", argv[0], inputPath,
                     designed.width(), designed.height());
        return 1;
    }

    const int pixels = int(size);
    QImage rendered(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    rendered.fill(Qt::transparent);
    {
        QPainter painter(&rendered);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    }
    if (!rendered.convertToFormat(QImage::Format_ARGB32)
             .save(QString::fromLocal8Bit(outputPath), "PNG")) {
        std::fprintf(stderr, "%s: cannot write the PNG image %s\n", argv[0], outputPath);
        return 1;
    }
    return 0;
}
