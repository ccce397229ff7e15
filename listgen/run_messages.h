#pragma once
// The texts a run ends with, under the title "報告". UTF-8, as the window shows them.

#include <string>
#include <string_view>

inline constexpr std::string_view reportTitle = "報告";

inline constexpr std::string_view pageNotFetched = "ページを取得できませんでした";
inline constexpr std::string_view workHtmlNotRead = "work.html を読み込めませんでした";
inline constexpr std::string_view listNotWritten = "LIST.TXT を書き込めませんでした";

// "処理が完了しました", then what happened to LIST.TXT, then a line when the list had to stop at
// its capacity.
std::string completionMessage(int linesWritten, bool overflowed);

// The step that failed, then the reason on a line of its own.
std::string failureMessage(std::string_view headline, std::string_view reason);
