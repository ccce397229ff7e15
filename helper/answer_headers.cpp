/*
 * Reads a libcurl transfer's answer headers in two ways. While they arrive, the header callback
 * passes each line to a HeaderLines object, which keeps the latest readable status line, gathers
 * the declared lengths and stops the transfer at the blank line if they contradict each other. The
 * remaining functions ask the easy handle or that object afterwards for the failure text, the
 * content encoding and the address redirected to.
 */
#include "helper/answer_headers.h"

#include <curl/header.h>

#include <utility>

#include "helper/declared_length.h"
#include "text/ascii_case.h"

namespace download::engine {

namespace {

constexpr std::string_view contentLengthName = "Content-Length:";

}  // namespace

// Gives nothing unless the line starts with "HTTP/" and has three digits right after its first
// space. "HTTP/1.1 404 Not Found" gives code 404 and phrase "Not Found"; "HTTP/2 200" gives 200
// and an empty phrase.
std::optional<StatusLine> readStatusLine(std::string_view line)
{
    if (!line.starts_with("HTTP/"))
        return std::nullopt;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    const size_t codeStart = line.find(' ');
    if (codeStart == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = line.substr(codeStart + 1);
    StatusLine status;
    size_t digits = 0;
    while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
        status.code = status.code * 10 + (rest[digits] - '0');
        ++digits;
    }
    if (digits != 3)
        return std::nullopt;
    rest.remove_prefix(digits);
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    status.phrase = std::string(rest);
    return status;
}

// Returns false only at a blank line whose gathered lengths contradict each other; other lines,
// even an unreadable status line, return true.
bool HeaderLines::take(std::string_view line)
{
    if (line == "\r\n" || line == "\n") {
        inHeaders = false;
        // Judged only here, since a later line may repeat or continue a length. The views point
        // into `lengths`, so it is cleared after the call.
        const DeclaredLength declared =
            readDeclaredLength(std::vector<std::string_view>(lengths.begin(), lengths.end()));
        lengths.clear();
        if (declared.kind == DeclaredLength::Kind::Contradictory) {
            contradictoryLengths = declared.detail;
            return false;
        }
        return true;
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const auto trimmed = [&blank](std::string_view value) {
        while (!value.empty() && blank(value.front()))
            value.remove_prefix(1);
        while (!value.empty() && blank(value.back()))
            value.remove_suffix(1);
        return value;
    };
    // A line that begins with a space or a tab continues the one before it (obs-fold): unfolded,
    // as RFC 9112 section 5.2 has it, its text joins that line's value after one space, so a
    // length folded over lines is judged whole ("7 , 9" is no one length).
    const bool continues = inHeaders && (line.starts_with(' ') || line.starts_with('\t'));
    if (continues) {
        // `lastWasLength` stays set, so a second continuation line joins the same value;
        // continuations of other headers are dropped.
        if (lastWasLength && !lengths.empty())
            lengths.back() += " " + std::string(trimmed(line));
        return true;
    }
    lastWasLength = false;
    if (ascii::beginsWithIgnoringCase(line, contentLengthName)) {
        line.remove_prefix(contentLengthName.size());
        lengths.emplace_back(trimmed(line));
        lastWasLength = true;
        return true;
    }
    if (!line.starts_with("HTTP/"))
        return true;
    // One transfer can bring several answers, as when redirects are followed, so each status line
    // discards lengths left from before it.
    inHeaders = true;
    lengths.clear();
    if (std::optional<StatusLine> status = readStatusLine(line))
        last = std::move(*status);
    return true;
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* headerLines)
{
    const size_t bytes = size * count;
    // Any count other than `bytes` makes libcurl stop with CURLE_WRITE_ERROR.
    return static_cast<HeaderLines*>(headerLines)->take(std::string_view(data, bytes)) ? bytes : 0;
}

std::string statusReason(long code, const HeaderLines& headers)
{
    std::string reason = "HTTP " + std::to_string(code);
    // `last` keeps an older status when a later line could not be read, so its phrase is used only
    // if the codes match.
    if (headers.last.code == code && !headers.last.phrase.empty())
        reason += " " + headers.last.phrase;
    return reason;
}

// Joins repeated headers in order: "gzip" and then "br" give "gzip, br". No such header gives an
// empty string; nothing is returned only on an error, with `error` filled.
std::optional<std::string> contentEncoding(CURL* easy, std::string& error)
{
    std::string value;
    curl_header* header = nullptr;
    for (std::size_t index = 0;; ++index) {
        // Request -1 means the last one, so encodings of answers that merely redirected are left
        // out.
        const CURLHcode code =
            curl_easy_header(easy, "Content-Encoding", index, CURLH_HEADER, -1, &header);
        if (code == CURLHE_MISSING || (code == CURLHE_BADINDEX && index > 0))
            return value;
        if (code != CURLHE_OK) {
            error = "cannot read the answer's Content-Encoding (curl_easy_header code " +
                    std::to_string(static_cast<int>(code)) + ")";
            return std::nullopt;
        }
        if (index > 0)
            value += ", ";
        value += header->value;
        if (index + 1 >= header->amount)
            return value;
    }
}

// Without a redirect both the address and the error stay empty, so a caller can tell that case
// from a failure.
FinalAddress finalAddress(CURL* easy)
{
    long redirects = 0;
    if (const CURLcode code = curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
        code != CURLE_OK)
        return {std::nullopt,
                std::string("cannot read the number of redirects: ") + curl_easy_strerror(code)};
    if (redirects == 0)
        return {};
    const char* effective = nullptr;
    // A null address can come with CURLE_OK, whose text would read as success, so another code
    // supplies the message.
    if (const CURLcode code = curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        code != CURLE_OK || effective == nullptr)
        return {std::nullopt,
                std::string("cannot read the address redirected to: ") +
                    curl_easy_strerror(code == CURLE_OK ? CURLE_BAD_FUNCTION_ARGUMENT : code)};
    return {std::string(effective), {}};
}

}  // namespace download::engine
