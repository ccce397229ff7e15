#pragma once
// The texts a run ends with, under the title "報告", and the icon each is shown with. UTF-8, as the
// window shows them. Every failure names the step that failed on its first line and says in
// Japanese what went wrong on the second; the technical detail (libcurl's text, the status line,
// the system's error text) waits behind the box's details button, never joined to our words.

#include "failures/file_error.h"
#include "http/fb.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view reportTitle = "報告";

inline constexpr std::string_view pageNotFetched = "ページを取得できませんでした";
inline constexpr std::string_view workHtmlNotRead = "work.html を読み込めませんでした";
inline constexpr std::string_view workHtmlNotStored = "work.html を保存できませんでした";
inline constexpr std::string_view listNotWritten = "LIST.TXT を書き込めませんでした";
// The headline of a download the user stopped with Esc.
inline constexpr std::string_view downloadCancelled = "取得を中止しました";

struct RunReport {
    std::string text;
    int icon;             // FE::iconInformation or FE::iconWarning
    std::string details;  // the technical detail; empty when there is none to give
};

// An extension box as a run read it: the bytes the scan compares (code page 932) and the text as
// the box shows it (UTF-8), to be quoted back to the user.
struct ExtensionBoxText {
    std::string bytes;
    std::string shown;
};

// "処理が完了しました", then what happened to the list at `listPath` (its full path), then a line
// when the list had to stop at its capacity.
RunReport completionReport(int linesWritten, bool overflowed, std::string_view listPath);

// The completion of a run that found nothing, with a line more when the extension boxes explain
// it: all five empty, or the first box whose text is not exactly three bytes (it can never match).
RunReport nothingFoundReport(std::string_view listPath, const std::vector<ExtensionBoxText>& boxes);

// What a download that did not replace the page ends the run with; nothing for a page stored. A
// user's own cancel is no warning and no failure: it says that both files are as they were. A page
// the run's scan could not read back while it arrived is reported as work.html not read, one that
// came whole but could not take its place as work.html not stored.
std::optional<RunReport> downloadFailureReport(const FB::GetResult& download);

// A file step that failed, under `headline` (workHtmlNotRead, workHtmlNotStored or listNotWritten).
RunReport fileFailureReport(std::string_view headline, const failures::FileError& error);

// An address refused before anything was sent: the refusal, and the detail behind it when there
// is one.
RunReport addressRefusalReport(std::string_view refusal, std::string_view detail = {});
