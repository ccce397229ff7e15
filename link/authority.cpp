#include "link/authority.h"

#include "text/utf8.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace download {

namespace {

constexpr std::size_t maxLabelLength = 63;
constexpr std::size_t maxNameLength = 253;  // without a dot at the end

bool isAsciiLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isNameCharacter(char c)
{
    return isAsciiLetterOrDigit(c) || c == '-' || c == '_' || c == '.';
}

bool isUserinfoCharacter(char c)
{
    return isAsciiLetterOrDigit(c) ||
           std::string_view("-._~!$&'()*+,;=:").find(c) != std::string_view::npos;
}

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// "U+XXXX" for the character at the start of `text` (a byte that starts no character: U+FFFD,
// what a reader shows for it).
std::string codePointName(std::string_view text)
{
    const utf8::Piece piece = utf8::pieceAt(text);
    const char32_t value =
        piece.wellFormed ? utf8::codePointOf(text.substr(0, piece.length)) : 0xFFFD;
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(value));
    return name;
}

AuthorityReading refused(std::string problem)
{
    return AuthorityReading{std::nullopt, std::move(problem)};
}

std::string holds(std::string_view what, std::string_view text, std::string_view at)
{
    return std::string(what) + " \"" + std::string(text) + "\" holds " + codePointName(at) +
           ", which cannot stand there";
}

// Whether every label of `labels` starts with a digit and holds only hexadecimal digits and "x":
// what an address reader may take for an IPv4 address written short ("127.1"), in octal
// ("0177.0.0.1") or in hexadecimal ("0x7f.0.0.1"). libcurl reads such a name back as the
// dotted-quad address it stands for, so the list and a redirect would name the host otherwise.
bool looksNumeric(std::string_view labels)
{
    for (std::size_t start = 0; start <= labels.size();) {
        const std::size_t end = std::min(labels.find('.', start), labels.size());
        const std::string_view label = labels.substr(start, end - start);
        if (label.empty() || label.front() < '0' || label.front() > '9' ||
            !std::all_of(label.begin(), label.end(),
                         [](char c) { return isHexDigit(c) || c == 'x' || c == 'X'; }))
            return false;
        start = end + 1;
    }
    return true;
}

// Four decimal numbers from 0 to 255 without leading zeros: an IPv4 address as every reader
// writes it.
bool isDottedQuad(std::string_view labels)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, std::string(labels).c_str(), &parsed) != 1)
        return false;
    char written[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &parsed, written, sizeof written) != nullptr && labels == written;
}

// Why `name` (ASCII) is not a host name of letter-digit-hyphen labels; empty when it is one.
std::string nameProblem(std::string_view name)
{
    if (name.empty())
        return "the address names no host";
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (!isNameCharacter(name[i]))
            return holds("the host name", name, name.substr(i));
    }
    std::string_view labels = name;
    if (labels.ends_with('.'))
        labels.remove_suffix(1);
    if (labels.size() > maxNameLength)
        return "the host name \"" + std::string(name) + "\" is longer than " +
               std::to_string(maxNameLength) + " characters";
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(labels.find('.', start), labels.size());
        const std::size_t length = end - start;
        if (length == 0 || length > maxLabelLength)
            return "the host name \"" + std::string(name) + "\" has a label of " +
                   std::to_string(length) + " characters";
        if (end == labels.size())
            break;
        start = end + 1;
    }
    if (looksNumeric(labels) && !isDottedQuad(labels))
        return "the host \"" + std::string(name) +
               "\" is an IPv4 address only in a short, octal or hexadecimal form";
    return {};
}

// The ASCII form of an international name by libidn2, or nothing when it has none.
std::optional<std::string> convertedName(const std::string& name, int& code)
{
    for (const int rules : {IDN2_NONTRANSITIONAL, IDN2_TRANSITIONAL}) {
        char* converted = nullptr;
        code = idn2_to_ascii_8z(name.c_str(), &converted, rules);
        const std::unique_ptr<char, decltype(&idn2_free)> owned(converted, &idn2_free);
        if (code == IDN2_OK)
            return std::string(converted);
    }
    return std::nullopt;
}

// Why the international name `typed` has no usable ASCII form. The character at fault is the
// first that cannot stand in a name on its own: an ASCII one outside the labels' characters, or
// another whose own conversion fails or gives such a character.
std::string internationalNameProblem(std::string_view typed, int code)
{
    for (std::size_t i = 0; i < typed.size();) {
        const utf8::Piece piece = utf8::pieceAt(typed.substr(i));
        const std::string character(typed.substr(i, piece.length));
        bool fits = piece.wellFormed;
        if (fits && piece.length == 1) {
            fits = isNameCharacter(character.front());
        } else if (fits) {
            int ownCode = IDN2_OK;
            const std::optional<std::string> own = convertedName(character, ownCode);
            fits = own && std::all_of(own->begin(), own->end(), isNameCharacter);
        }
        if (!fits)
            return holds("the host name", typed, typed.substr(i));
        i += piece.length;
    }
    if (code != IDN2_OK)
        return "the host name \"" + std::string(typed) + "\" has no ASCII form (" +
               idn2_strerror(code) + ")";
    return {};
}

// The host as the request and the list name it, or why there is none.
AuthorityReading readHost(std::string_view typed, Authority authority)
{
    if (const std::size_t percent = typed.find('%'); percent != std::string_view::npos)
        return refused(holds("the host", typed, typed.substr(percent)));
    if (typed.starts_with('[')) {
        // The brackets' content must be a whole IPv6 address; a zone would need a "%".
        const std::string address(typed.substr(1, typed.size() - 2));
        in6_addr parsed{};
        if (!typed.ends_with(']') || inet_pton(AF_INET6, address.c_str(), &parsed) != 1)
            return refused("the host \"" + std::string(typed) + "\" is not an IPv6 address");
        authority.host = typed;
        return AuthorityReading{std::move(authority), {}};
    }
    if (isAscii(typed)) {
        if (std::string problem = nameProblem(typed); !problem.empty())
            return refused(std::move(problem));
        authority.host = typed;
        return AuthorityReading{std::move(authority), {}};
    }
    const std::string name(typed);
    int code = IDN2_OK;
    const std::optional<std::string> converted = convertedName(name, code);
    const std::string convertedProblem = converted ? nameProblem(*converted) : std::string();
    if (!converted || !convertedProblem.empty()) {
        std::string problem = internationalNameProblem(typed, code);
        // No character is at fault on its own: the name as a whole is not one.
        if (problem.empty())
            problem = "the host name \"" + name + "\" becomes \"" + *converted +
                      "\": " + convertedProblem;
        return refused(std::move(problem));
    }
    authority.host = *converted;
    return AuthorityReading{std::move(authority), {}};
}

// Why `text` is not userinfo as RFC 3986 writes it; empty when it is.
std::string userinfoProblem(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool escape = text[i] == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) &&
                            isHexDigit(text[i + 2]);
        if (escape) {
            i += 2;
        } else if (!isUserinfoCharacter(text[i])) {
            return holds("the user name or password", text, text.substr(i));
        }
    }
    return {};
}

std::string portProblem(std::string_view port)
{
    if (port.empty())
        return "the port after \":\" is missing";
    unsigned long value = 0;
    for (std::size_t i = 0; i < port.size(); ++i) {
        if (port[i] < '0' || port[i] > '9')
            return holds("the port", port, port.substr(i));
        value = std::min(value * 10 + static_cast<unsigned long>(port[i] - '0'), 100000UL);
    }
    if (value < 1 || value > 65535)
        return "the port " + std::string(port) + " is not a number from 1 to 65535";
    return {};
}

}  // namespace

std::string Authority::text() const
{
    std::string written;
    if (hasUserinfo) {
        written += user;
        if (password) {
            written += ':';
            written += *password;
        }
        written += '@';
    }
    written += host;
    if (!port.empty()) {
        written += ':';
        written += port;
    }
    return written;
}

AuthorityReading readAuthority(std::string_view typed)
{
    Authority authority;
    // No userinfo character is an "@", so the last one ends the userinfo: an "@" before it is
    // refused with the userinfo.
    if (const std::size_t at = typed.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = typed.substr(0, at);
        if (std::string problem = userinfoProblem(userinfo); !problem.empty())
            return refused(std::move(problem));
        authority.hasUserinfo = true;
        const std::size_t colon = userinfo.find(':');
        authority.user = userinfo.substr(0, colon);
        if (colon != std::string_view::npos)
            authority.password = std::string(userinfo.substr(colon + 1));
        typed.remove_prefix(at + 1);
    }
    // The port follows the last ":", which for an IPv6 address comes after its "]".
    std::size_t portColon = typed.rfind(':');
    if (typed.starts_with('[')) {
        const std::size_t close = typed.find(']');
        portColon = close == std::string_view::npos ? close : typed.find(':', close);
    }
    std::string_view host = typed;
    if (portColon != std::string_view::npos) {
        const std::string_view port = typed.substr(portColon + 1);
        if (std::string problem = portProblem(port); !problem.empty())
            return refused(std::move(problem));
        authority.port = port;
        host = typed.substr(0, portColon);
    }
    return readHost(host, std::move(authority));
}

}  // namespace download
