#include "services/message_box.h"

#include "services/fe.h"
#include "services/form_window.h"

#include <QMessageBox>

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

}  // namespace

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
    QMessageBox box(iconFor(icon),
                    QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())),
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok, dialogParentFor(context));
    // A reason quoted from a server or a file name could look like markup.
    box.setTextFormat(Qt::PlainText);
    // The toolkit's default face for Japanese can be a monospaced one; the box speaks in the face
    // of the main window.
    QFont font = box.font();
    font.setFamily(fontFamilyFor("ＭＳ Ｐゴシック"));
    box.setFont(font);
    box.exec();
    return 1;
}

}  // namespace FE
