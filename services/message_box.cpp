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

}  // namespace

void scriptMessageBoxes(MessageBoxScript script)
{
    installedScript() = std::move(script);
}

void stopScriptingMessageBoxes()
{
    installedScript() = nullptr;
}

// Every button and icon code shows the one box the program uses: OK, with an information icon.
int MESSAGEBOX(const Context& context, std::string_view title, std::string_view text, int buttons,
               int icon)
{
    if (const MessageBoxScript& script = installedScript())
        return script(ShownMessage{std::string(title), std::string(text), buttons, icon});
    QMessageBox box(QMessageBox::Information,
                    QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())),
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok, dialogParentFor(context));
    box.exec();
    return 1;
}

}  // namespace FE
