#pragma once
// The user information of an address or a proxy ("scheme://user:password@host..."), kept away from
// where it must not go: a password out of every text a person or a trace reads, and a page's user
// name and password out of what other parties are asked about it.

#include <string>
#include <string_view>

namespace text {

// The user information of `address` (an address, a libproxy entry or a CURLOPT_PROXY value, with
// or without a scheme) with its "@" ("user:password@"), when it holds a password, that is a ":";
// empty otherwise. Everything between the scheme and the last "@" counts as user information, so
// that no part of a password escapes through a "/", "?" or "#" in it.
std::string_view credentials(std::string_view address);

// `address` for a trace, a message or its details: the password in its credentials written as
// "***", everything else as it stands.
std::string withoutPassword(std::string_view address);

// The authority of `address` (scheme://authority/path?query#fragment, or authority/path... without
// a scheme): up to the first "/", "?" or "#".
std::string_view authorityOf(std::string_view address);

// `address` without its user information ("http://user:pass@host/" -> "http://host/"): the
// authority's "@" is the last one before the path, the query or the fragment.
std::string withoutUserinfo(std::string_view address);

}  // namespace text
