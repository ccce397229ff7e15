#include "listgen/run_messages.h"

std::string completionMessage(int linesWritten, bool overflowed)
{
    std::string text = "処理が完了しました\n";
    if (linesWritten == 0) {
        // Says so, so that a LIST.TXT left from an earlier run is not taken for this one's.
        text += "参照が見つからなかったため、LIST.TXT は変更していません";
    } else {
        text += std::to_string(linesWritten) + "件のアドレスを LIST.TXT に書き出しました";
    }
    if (overflowed) {
        text += "\n参照が10001件を超えたため、最初の10001件だけを書き出しました";
    }
    return text;
}

std::string failureMessage(std::string_view headline, std::string_view reason)
{
    std::string text(headline);
    text += '\n';
    text += reason;
    return text;
}
