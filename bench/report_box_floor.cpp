// The floor the report box is measured against: a bare Qt program, with none of Tovanel's code,
// that puts a message box like Tovanel's report on screen the quickest way a Qt program can. Its
// box is built and prepared ahead, over a main window of the same kind as Tovanel's (a fixed
// 368 × 119 top-level window with a title bar), with what the report carries: the title "報告",
// the report's text in the IPA P Gothic face, the desktop theme's information icon (Adwaita where
// the desktop names no theme), OK with the theme's picture for it as the default and escape
// button. (A completion report has no details button; the benchmark measures completion reports
// only.)
//
// What it reads on stdin:
// - "t", the text, then a NUL byte: the box's text from now on, set ahead of the next box. The
//   benchmark gives it the very text Tovanel's report showed, since the text's length alone
//   changes how long any box takes to lay out. Until then it shows two lines of its own.
// - any other byte: the box shown with exec(), as a modal box is shown; Enter closes it again.
// The end of stdin ends the program.
//
// With --window it shows only the main window, titled "bare Qt window", until it is ended by a
// signal: a bare Qt window's start.
//
//   report_box_floor [--window]

#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QIcon>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QString>
#include <QStyle>
#include <QWidget>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A window manager's frame, fixed in size, with minimize and close but no maximize.
void shapeMainWindow(QWidget& window, const QString& title)
{
    window.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint);
    window.setFixedSize(368, 119);
    window.setWindowTitle(title);
    // Away from where a benchmark clicks into another program's window on the same screen.
    window.move(640, 600);
}

// The theme most desktops install, where the desktop named none (a bare window manager).
void chooseIconTheme()
{
    const QString adwaita = QStringLiteral("Adwaita");
    QIcon::setFallbackThemeName(adwaita);
    const QString named = QIcon::themeName();
    if (named.isEmpty() || named == QStringLiteral("hicolor"))
        QIcon::setThemeName(adwaita);
}

void prepareBox(QMessageBox& box)
{
    box.setStandardButtons(QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setIcon(QIcon::fromTheme(QStringLiteral("dialog-ok")));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    QFont font = box.font();
    font.setFamily(QStringLiteral("IPAPGothic"));
    box.setFont(font);
    box.setWindowTitle(QStringLiteral("報告"));
    box.setText(QStringLiteral("処理が完了しました\n1件のアドレスを LIST.TXT に書き出しました"));
    QStyle* style = box.style();
    const QIcon icon =
        QIcon::fromTheme(QStringLiteral("dialog-information"),
                         style->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, &box));
    const int extent = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
    box.setIconPixmap(icon.pixmap(QSize(extent, extent), box.devicePixelRatioF()));
    box.ensurePolished();
}

// One byte from stdin: true for a byte, false at its end (or a failed read).
bool readByte(char& byte)
{
    ssize_t n = 0;
    while ((n = read(STDIN_FILENO, &byte, 1)) < 0 && errno == EINTR) {}
    if (n < 0)
        std::fprintf(stderr, "report_box_floor: reading stdin: %s\n", std::strerror(errno));
    return n == 1;
}

// The bytes up to the next NUL, as UTF-8; false when stdin ends first.
bool readText(QString& text)
{
    QByteArray bytes;
    char byte = 0;
    while (readByte(byte)) {
        if (byte == '\0') {
            text = QString::fromUtf8(bytes);
            return true;
        }
        bytes.append(byte);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const bool windowOnly = argc > 1 && std::strcmp(argv[1], "--window") == 0;
    if (argc > 1 && !windowOnly) {
        std::fprintf(stderr, "usage: %s [--window]\n", argv[0]);
        return 2;
    }

    QWidget window;
    shapeMainWindow(window, windowOnly ? QStringLiteral("bare Qt window")
                                       : QStringLiteral("report box floor"));
    window.show();
    if (windowOnly)
        return QApplication::exec();

    QMessageBox box(&window);
    chooseIconTheme();
    prepareBox(box);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
        char byte = 0;
        QString text;
        if (!readByte(byte) || (byte == 't' && !readText(text))) {
            QCoreApplication::exit(0);
            return;
        }
        if (byte == 't') {
            box.setText(text);
            box.ensurePolished();
            return;
        }
        input.setEnabled(false);
        box.exec();
        input.setEnabled(true);
    });
    return QApplication::exec();
}
