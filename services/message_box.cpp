#include "services/message_box.h"

#include "services/fe.h"
#include "services/form_window.h"
#include "services/theme_picture.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QStyle>
#include <QTextEdit>

#include <algorithm>
#include <memory>

namespace FE {
namespace {

MessageBoxScript& installedScript()
{
    static MessageBoxScript script;
    return script;
}

// The box's face for an icon code: the desktop theme's picture where there is one (Qt's own
// otherwise), and a name a screen reader says for it.
struct BoxIcon {
    const char* themeName;
    QStyle::StandardPixmap fallback;
    const char* accessibleName;
};

const BoxIcon& boxIconFor(int code)
{
    static constexpr BoxIcon warning{"dialog-warning", QStyle::SP_MessageBoxWarning, "警告"};
    static constexpr BoxIcon information{"dialog-information", QStyle::SP_MessageBoxInformation,
                                         "情報"};
    return code == iconWarning ? warning : information;
}

// QMessageBox::setIcon takes the style's built-in pictures, which ignore the icon theme; the
// theme's picture goes in as the box's pixmap instead, at the size the style gives a box's icon
// (a symbolic one in the colour of the box's text).
void showIcon(QMessageBox& box, int code)
{
    const BoxIcon& face = boxIconFor(code);
    QStyle* style = box.style();
    const int extent = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
    const qreal ratio = box.devicePixelRatioF();
    QPixmap picture = themePicture(QString::fromLatin1(face.themeName), extent, ratio,
                                   box.palette().color(QPalette::WindowText));
    if (picture.isNull())
        picture =
            style->standardIcon(face.fallback, nullptr, &box).pixmap(QSize(extent, extent), ratio);
    box.setIconPixmap(picture);
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label")))
        label->setAccessibleName(QString::fromUtf8(face.accessibleName));
}

// Qt's button that shows and hides the details, when the box has details.
QAbstractButton* detailsButtonOf(QMessageBox& box)
{
    for (QAbstractButton* button : box.buttons())
        if (box.buttonRole(button) == QMessageBox::ActionRole)
            return button;
    return nullptr;
}

// Qt keeps a box's details open once a person opened them; each report starts with them folded.
void foldDetails(QMessageBox& box)
{
    const auto* details = box.findChild<QTextEdit*>();
    if (details == nullptr || !details->isVisibleTo(&box))
        return;
    if (QAbstractButton* button = detailsButtonOf(box))
        button->click();
}

// The one box the program shows: OK, plain text, the main window's face, over `parent`.
std::unique_ptr<QMessageBox> buildBox(QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setStandardButtons(QMessageBox::Ok);
    // Qt's style puts its own bitmap on OK where the desktop draws none; the theme's, if it has
    // one, or plain text as GNOME's dialogs have.
    box->button(QMessageBox::Ok)->setIcon(QIcon::fromTheme(QStringLiteral("dialog-ok")));
    // Enter, Space and Esc act on OK, with or without a details button beside it.
    box->setDefaultButton(QMessageBox::Ok);
    box->setEscapeButton(QMessageBox::Ok);
    // A reason quoted from a server or a file name could look like markup.
    box->setTextFormat(Qt::PlainText);
    // The toolkit's default face for Japanese can be a monospaced one; the box speaks in the face
    // of the main window.
    QFont font = box->font();
    font.setFamily(fontFamilyFor("ＭＳ Ｐゴシック"));
    box->setFont(font);
    return box;
}

// Building a box (the style's pieces, the fonts, the icons, its native window) takes milliseconds
// that a user would wait at the end of every run; one box over the main window is built ahead and
// shown again each time. Its parent owns it.
QPointer<QMessageBox>& keptBox()
{
    static QPointer<QMessageBox> box;
    return box;
}

QMessageBox& boxOver(QWidget& parent)
{
    QPointer<QMessageBox>& box = keptBox();
    if (box.isNull() || box->parentWidget() != &parent) {
        delete box.data();
        box = buildBox(&parent).release();
    }
    return *box;
}

}  // namespace

// Qt takes the theme from the desktop, and a plain window manager names none: Qt then reports its
// generic "hicolor", which holds no dialog icons, or nothing at all. Qt 6.4 turns to the fallback
// theme only when the theme itself is missing, so where the desktop named none and Adwaita is
// installed, Adwaita is taken as the theme too (it inherits hicolor, so the program's own icon is
// still found there); a desktop's own theme stays as it is.
void chooseIconTheme()
{
    const QString adwaita = QStringLiteral("Adwaita");
    QIcon::setFallbackThemeName(adwaita);
    const QString named = QIcon::themeName();
    if (!named.isEmpty() && named != QStringLiteral("hicolor"))
        return;
    const QStringList folders = QIcon::themeSearchPaths();
    if (std::any_of(folders.begin(), folders.end(), [&](const QString& folder) {
            return QFileInfo::exists(folder + QLatin1Char('/') + adwaita +
                                     QStringLiteral("/index.theme"));
        }))
        QIcon::setThemeName(adwaita);
}

void prepareMessageBox(QWidget* parent)
{
    if (parent == nullptr)
        return;
    QMessageBox& box = boxOver(*parent);
    // A box already on screen is built, and its icon is the one it was given.
    if (box.isVisible())
        return;
    showIcon(box, iconWarning);
    showIcon(box, iconInformation);
    box.ensurePolished();
}

void scriptMessageBoxes(MessageBoxScript script)
{
    installedScript() = std::move(script);
}

void stopScriptingMessageBoxes()
{
    installedScript() = nullptr;
}

// Every button code shows the one box the program uses, with OK.
int MESSAGEBOX(const Context& context, std::string_view title, std::string_view text, int buttons,
               int icon, std::string_view details)
{
    if (const MessageBoxScript& script = installedScript())
        return script(ShownMessage{std::string(title), std::string(text), buttons, icon,
                                   std::string(details)});
    QWidget* parent = dialogParentFor(context);
    // Without a window to stand over, the box is the program's only one and goes with this call.
    std::unique_ptr<QMessageBox> ownBox = parent == nullptr ? buildBox(nullptr) : nullptr;
    QMessageBox& box = ownBox ? *ownBox : boxOver(*parent);
    showIcon(box, icon);
    box.setWindowTitle(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
    // Setting the box's text, even the one it holds, has it lay the text out anew when shown, and
    // that is much of what showing it costs; a rerun's report keeps the layout it had.
    const QString shownText = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (box.text() != shownText)
        box.setText(shownText);
    // Empty details take the details button away.
    box.setDetailedText(QString::fromUtf8(details.data(), static_cast<qsizetype>(details.size())));
    foldDetails(box);
    // Qt's details button takes the focus when it is clicked, and keeps it when pressed from the
    // keyboard, so Enter would fold the details again instead of closing the box: OK gets it back
    // after every toggle. (Qt makes a new details button when details come after none.)
    if (QAbstractButton* detailsButton = detailsButtonOf(box))
        QObject::connect(detailsButton, &QAbstractButton::clicked, box.button(QMessageBox::Ok),
                         qOverload<>(&QWidget::setFocus), Qt::UniqueConnection);
    // A shown box gives the focus back to whatever held it when it was last hidden: the text, if a
    // person clicked into it. The keys must act on OK every time.
    box.button(QMessageBox::Ok)->setFocus(Qt::OtherFocusReason);
    box.exec();
    // A hidden box that kept its modality would go on blocking its parent from the window
    // system's input (the stop gestures of the next run among it).
    box.setWindowModality(Qt::NonModal);
    return 1;
}

}  // namespace FE
