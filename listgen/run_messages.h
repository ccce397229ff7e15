#pragma once
// The texts a run ends with, under the title "報告", and the icon each is shown with. UTF-8, as the
// window shows them. Every failure names the step that failed on its first line, says in Japanese
// what went wrong on the second, and gives the technical detail in parentheses on a third.

#include "files/file_error.h"
#include "http/fb.h"

#include <string>
#include <string_view>

inline constexpr std::string_view reportTitle = "報告";

inline constexpr std::string_view pageNotFetched = "ページを取得できませんでした";
inline constexpr std::string_view workHtmlNotRead = "work.html を読み込めませんでした";
inline constexpr std::string_view listNotWritten = "LIST.TXT を書き込めませんでした";

struct RunReport {
    std::string text;
    int icon;  // FE::iconInformation or FE::iconWarning
};

// "処理が完了しました", then what happened to the list at `listPath` (its full path), then a line
// when the list had to stop at its capacity.
RunReport completionReport(int linesWritten, bool overflowed, std::string_view listPath);

// A download that did not replace the page. A user's own cancel is no warning; a page the run's
// scan could not read back while it arrived is reported as work.html not read.
RunReport downloadFailureReport(const FB::GetResult& download);

// A file step that failed, under `headline` (workHtmlNotRead or listNotWritten).
RunReport fileFailureReport(std::string_view headline, const files::FileError& error);

// An address refused before anything was sent: the refusal, and the detail in parentheses when
// there is one.
RunReport addressRefusalReport(std::string_view refusal, std::string_view detail = {});
