/*
 * Turns the ways a run can end into the text, icon and details of its report box, keeping no state
 * between calls. A failure's cause is translated into one sentence, from a file error or from a
 * download failure, and joined beneath a headline naming the step that failed. A download's
 * outcome is sorted first: a stored page gives no report, so the run goes on, while a file failure
 * during the download uses the same sentences as a later failure to write the list. When nothing
 * was found, the completion text is extended with a hint about the extension boxes.
 */
#include "listgen/run_messages.h"

#include "listgen/reference_list.h"
#include "services/fe.h"

#include <algorithm>
#include <cerrno>
#include <variant>

namespace {

// Only an extension of exactly this many bytes can match: the scan compares the four bytes before
// a closing quote with "." and the box's text.
constexpr std::size_t extensionLength = 3;

// The sentence for a failed file step: the file by its own name, and what went wrong.
std::string fileFailureReason(const failures::FileError& error)
{
    const std::string& file = error.file;
    // The two flags are tested before the error number because they are more specific: a missing
    // folder would otherwise be told as whatever the number says, for instance as a missing file.
    if (error.readOnlyTarget)
        return file + " は読み取り専用のため、置き換えていません";
    if (error.folderGone)
        return "作業フォルダーが見つかりません";
    switch (error.number) {
    case ENOSPC:
    case EDQUOT: return "ディスクの空き容量が足りません";
    case EFBIG: return file + " が大きすぎます (ファイルサイズの上限を超えました)";
    case EACCES:
    case EPERM: return file + " を扱う権限がありません";
    case EROFS: return "読み取り専用のファイルシステムです";
    case ENOENT: return file + " が見つかりません";
    case EISDIR: return file + " という名前のフォルダーがあります";
    case EIO: return "ディスクの読み書きでエラーが発生しました";
    default: return file + " を扱えませんでした";
    }
}

// The sentence for each kind of download failure a user meets, in one place.
std::string downloadReason(const FB::DownloadFailure& download)
{
    using FB::FailureKind;
    // There is no default, so a compiler that warns about unhandled enumerators points at a kind
    // added later. Other, and a value outside the enumeration, leave the switch for the general
    // sentence below it.
    switch (download.kind) {
    case FailureKind::BadAddress: return "アドレスの形式が正しくありません";
    case FailureKind::BadRedirect: return "転送先のアドレスが正しくありません";
    case FailureKind::ConnectionRefused: return "サーバーが接続を拒否しました";
    case FailureKind::UnknownHost: return "ホスト名が見つかりませんでした";
    case FailureKind::TimedOut: return "サーバーが応答しないため、時間切れになりました";
    case FailureKind::CertificateUntrusted: return "サーバーの証明書を信頼できません";
    case FailureKind::CertificateWrongHost:
        return "サーバーの証明書が、アドレスとは別のホストのものです";
    case FailureKind::TlsFailed: return "安全な接続 (TLS) を確立できませんでした";
    case FailureKind::CutShort: return "ページの受信が途中で切れました";
    case FailureKind::CodingCorrupt: return "ページの圧縮データが壊れています";
    case FailureKind::CodingUnsupported: return "ページの圧縮形式に対応していません";
    case FailureKind::HeadersTooLarge: return "サーバーの応答ヘッダーが大きすぎます";
    case FailureKind::NotHttp: return "サーバーの応答が HTTP ではありません";
    case FailureKind::InvalidAnswer: return "サーバーの応答が正しくありません";
    case FailureKind::TooManyRedirects: return "転送 (リダイレクト) が多すぎます";
    case FailureKind::AnswerTooLarge: return "サーバーの応答が大きすぎるか、メモリが足りません";
    case FailureKind::HttpStatus:
        return "サーバーがエラー " + std::to_string(download.status) + " を返しました";
    case FailureKind::SizeLimit: return "ページが 1 GiB を超えたため、取得を中止しました";
    case FailureKind::Cancelled: return std::string(downloadCancelled);
    case FailureKind::ProxyUnknownHost: return "プロキシのホスト名が見つかりません";
    case FailureKind::ProxyUnreachable: return "プロキシに接続できません";
    case FailureKind::ProxyAuthentication: return "プロキシの認証に失敗しました";
    case FailureKind::ProxyLookupFailed: return "プロキシの自動設定を取得できませんでした";
    case FailureKind::ProxySettingUnusable: return "プロキシの設定を使えませんでした";
    case FailureKind::HelperNotStarted:
        return "ダウンロード用の補助プログラムを起動できませんでした";
    case FailureKind::HelperEnded: return "ダウンロード用の補助プログラムが異常終了しました";
    case FailureKind::HelperMisbehaved:
        return "ダウンロード用の補助プログラムが正しくない応答を返しました";
    case FailureKind::ConfinementMissing:
        return "このシステムではダウンロードを安全に実行できません";
    case FailureKind::Other: break;
    }
    return "通信中にエラーが発生しました";
}

std::string failureText(std::string_view headline, std::string_view reason)
{
    std::string text(headline);
    text += '\n';
    text += reason;
    return text;
}

}  // namespace

RunReport completionReport(int linesWritten, bool overflowed, std::string_view listPath)
{
    std::string text = "処理が完了しました\n";
    if (linesWritten == 0) {
        // Says so, so that a list left from an earlier run is not taken for this one's.
        text += "参照が見つからなかったため、";
        text += listPath;
        text += " は変更していません";
    } else {
        text += std::to_string(linesWritten) + "件のアドレスを ";
        text += listPath;
        text += " に書き出しました";
    }
    // Overflow means one reference more than the list holds. With exactly 10001 references the
    // flag stays false; the 10002nd sets it and is not stored, so both the count above and the
    // capacity here read 10001.
    if (overflowed) {
        const std::string capacity = std::to_string(referenceListCapacity);
        text +=
            "\n参照が" + capacity + "件を超えたため、最初の" + capacity + "件だけを書き出しました";
    }
    return {text, FE::iconInformation, ""};
}

RunReport nothingFoundReport(std::string_view listPath, const std::vector<ExtensionBoxText>& boxes)
{
    RunReport report = completionReport(0, false, listPath);
    // The length is counted in bytes, as the scan compares them, not in characters: "jpeg" has 4
    // and is caught. Empty boxes are passed over, and only the first offending box is named, even
    // if another box holds a usable "jpg".
    const auto unmatchable =
        std::find_if(boxes.begin(), boxes.end(), [](const ExtensionBoxText& box) {
            return !box.bytes.empty() && box.bytes.size() != extensionLength;
        });
    if (unmatchable != boxes.end()) {
        report.text += "\n拡張子は半角 3 文字で入力してください（「" + unmatchable->shown +
                       "」は一致しません）";
    } else if (std::all_of(boxes.begin(), boxes.end(),
                           [](const ExtensionBoxText& box) { return box.bytes.empty(); })) {
        report.text += "\n拡張子が入力されていません";
    }
    return report;
}

// Callers rely on nullopt coming back for a stored page alone: the run dereferences the result
// unchecked when the proxy lookup has failed.
std::optional<RunReport> downloadFailureReport(const FB::GetResult& download)
{
    // One overload for each outcome, so an outcome type added without one does not compile.
    struct Report {
        const FB::GetResult& download;

        std::optional<RunReport> operator()(const FB::PageStored&) const { return std::nullopt; }

        std::optional<RunReport> operator()(const FB::DownloadFailure& failed) const
        {
            // A stop is the user's own choice, so it is taken out before the warning below and
            // shown as information, without details.
            if (failed.kind == FB::FailureKind::Cancelled)
                return RunReport{
                    failureText(downloadCancelled, "work.html と LIST.TXT は変更していません"),
                    FE::iconInformation, ""};
            return RunReport{failureText(pageNotFetched, downloadReason(failed)), FE::iconWarning,
                             failed.reason};
        }

        std::optional<RunReport> operator()(const FB::PageFileFailure& file) const
        {
            switch (file.step) {
            // The page could not be written: it was not fetched.
            case FB::FileStep::Write:
                return RunReport{failureText(pageNotFetched, fileFailureReason(file.error)),
                                 FE::iconWarning, download.detail()};
            // The run's scan reads the page back as it arrives; when it cannot, the page is
            // what failed.
            case FB::FileStep::Read: return fileFailureReport(workHtmlNotRead, file.error);
            // The page came whole and only putting it in place failed: the download did not.
            case FB::FileStep::Store: return fileFailureReport(workHtmlNotStored, file.error);
            }
            // Reached only by a step value outside the three cases, so that every path returns a
            // report.
            return fileFailureReport(pageNotFetched, file.error);
        }
    };
    return std::visit(Report{download}, download.outcome());
}

RunReport fileFailureReport(std::string_view headline, const failures::FileError& error)
{
    return {failureText(headline, fileFailureReason(error)), FE::iconWarning,
            failures::systemDetail(error)};
}

RunReport addressRefusalReport(std::string_view refusal, std::string_view detail)
{
    // The refusal is already a complete text and gets no headline. Both views are copied because
    // the detail may point into a local of the caller that is gone when the report is shown.
    return {std::string(refusal), FE::iconWarning, std::string(detail)};
}
