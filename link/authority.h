#pragma once
// The authority of an address, [user[:password]@]host[:port], read once, by one set of rules, for
// everything that names the host: the request, and the list's lines. Each component is read by its
// own grammar, so no character can move from one component to another between readings: a "\", "#",
// "%" or a full-width colon, slash or at sign is refused, never taken as the start of another
// component.
//
// user, password: RFC 3986's userinfo characters (unreserved, sub-delims, ":" in the password,
//     "%" with two hexadecimal digits), kept as typed.
// host: letter-digit-hyphen labels ("_" tolerated, one dot allowed at the end), an IPv4 address in
//     that form, or an IPv6 address in brackets without a zone. A name with other characters is
//     converted to its ASCII (xn--) form with libidn2 (the current rules, the older ones where
//     those refuse it; never the STD3 rules, which silently delete look-alikes) and the result held
//     to the same labels: libidn2 maps full-width punctuation and some spaces to ASCII
//     punctuation and still calls the conversion a success.
// port: ASCII digits for a number from 1 to 65535; a ":" with nothing after it is refused.

#include <optional>
#include <string>
#include <string_view>

namespace download {

struct Authority {
    bool hasUserinfo = false;  // an "@" was typed
    std::string user;
    std::optional<std::string> password;
    // The host the request asks and the list names: exactly as typed when it is plain ASCII, its
    // ASCII form otherwise; an IPv6 address with its brackets.
    std::string host;
    std::string port;  // digits as typed; empty for the scheme's own

    // [user[:password]@]host[:port]: the typed text itself, apart from a converted host.
    std::string text() const;
};

struct AuthorityReading {
    std::optional<Authority> authority;
    // When there is no authority: why, for a person; the character at fault as U+XXXX.
    std::string problem;
};

// `typed` is the text between the scheme's "//" and the path's "/", in UTF-8.
AuthorityReading readAuthority(std::string_view typed);

}  // namespace download
