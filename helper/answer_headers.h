#pragma once
// What the answers' headers say, as a transfer reads them: the status line of each answer
// (redirects and interim answers included; the last one is the final answer's), where each block
// of header lines ends, the final answer's Content-Encoding, and where redirects led.

#include <curl/curl.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace download::engine {

// A status line's code and reason phrase ("HTTP/1.1 404 Not Found"); HTTP/2 gives no phrase.
struct StatusLine {
    long code = 0;
    std::string phrase;
};

// The status line `line` holds (its line end included or not); nothing when it is no status line.
std::optional<StatusLine> readStatusLine(std::string_view line);

// The header lines of a transfer's answers so far, line by line as libcurl hands them over
// (CURLOPT_HEADERFUNCTION: onHeaderLine, with this as its data). An answer whose Content-Length
// lines declare differing lengths (helper/declared_length.h) stops the transfer at the end of its
// header block, before any of its body: its framing is invalid, whichever length libcurl kept.
struct HeaderLines {
    // The last status line seen, redirects and interim answers included.
    StatusLine last;
    // Whether an answer's header lines are still arriving: from the start, and from each status
    // line to the blank line that ends its block.
    bool inHeaders = true;
    // The Content-Length values of the answer whose header lines arrive, in order, each with the
    // lines folded onto it.
    std::vector<std::string> lengths;
    // Whether the last header line was a Content-Length line, which a folded line continues.
    bool lastWasLength = false;
    // Why the transfer was stopped at an answer's header block: its differing lengths.
    std::optional<std::string> contradictoryLengths;

    // False: the transfer must stop here.
    bool take(std::string_view line);
};
size_t onHeaderLine(char* data, size_t size, size_t count, void* headerLines);

// "HTTP 404 Not Found": the final answer's status `code`, with the phrase of its status line.
std::string statusReason(long code, const HeaderLines& headers);

// The final answer's Content-Encoding, its header lines joined in order. Redirects and interim
// answers carry codings of their own, so this is read at the first body byte, from the answer
// whose body it is. Nothing, with `error` set, when libcurl cannot give it.
std::optional<std::string> contentEncoding(CURL* easy, std::string& error);

// Where the page comes from, read at the first body byte: after redirects the address the last one
// led to (libcurl's effective URL), nothing without a redirect. Whether there was one is libcurl's
// count, never a comparison with the address asked: libcurl writes escapes in its own case.
struct FinalAddress {
    std::optional<std::string> address;
    std::string error;  // not empty when libcurl could not tell
};
FinalAddress finalAddress(CURL* easy);

}  // namespace download::engine
