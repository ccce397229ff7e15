#include "services/message_box.h"

#include "services/fe.h"
#include "services/form_window.h"

#include <QMessageBox>
#include <QPointer>

#include <memory>

namespace FE {
namespace {

MessageBoxScript& installedScript()
{
    static MessageBoxScript script;
    return script;
}

QMessageBox::Icon iconFor(int code)
{
    return code == iconWarning ? QMessageBox::Warning : QMessageBox::Information;
}

// The one box the program shows: OK, plain text, the main window's face, over `parent`.
std::unique_ptr<QMessageBox> buildBox(QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setStandardButtons(QMessageBox::Ok);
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

void prepareMessageBox(QWidget* parent)
{
    if (parent == nullptr)
        return;
    QMessageBox& box = boxOver(*parent);
    box.setIcon(QMessageBox::Warning);
    box.setIcon(QMessageBox::Information);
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
               int icon)
{
    if (const MessageBoxScript& script = installedScript())
        return script(ShownMessage{std::string(title), std::string(text), buttons, icon});
    QWidget* parent = dialogParentFor(context);
    // Without a window to stand over, the box is the program's only one and goes with this call.
    std::unique_ptr<QMessageBox> ownBox = parent == nullptr ? buildBox(nullptr) : nullptr;
    QMessageBox& box = ownBox ? *ownBox : boxOver(*parent);
    box.setIcon(iconFor(icon));
    box.setWindowTitle(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
    box.setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    box.exec();
    // A hidden box that kept its modality would go on blocking its parent from the window
    // system's input (the stop gestures of the next run among it).
    box.setWindowModality(Qt::NonModal);
    return 1;
}

}  // namespace FE
