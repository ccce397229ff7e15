#pragma once
// The directory of the page that was fetched, which relative references are put behind in the
// list: the typed address's own directory, or, after redirects, the directory of the address the
// last redirect led to. Its host is written as the request asked it (link/authority.h): as typed
// when plain ASCII, in its ASCII (xn--) form otherwise. UTF-8 (ASCII but for a path libcurl left
// as it was).

#include "http/fb.h"
#include "listgen/address_split.h"

#include <optional>
#include <string>
#include <string_view>

// `split`'s base address with its host text written as `authority` writes it; `authority` is what
// link/authority.h read from split.hostText().
std::string typedPageBase(const AddressSplit& split, const FB::Authority& authority);

// `fetchedAddress` (scheme://authority/path, as libcurl followed a redirect) cut at its first "?"
// or "#", up to and including the last "/" that remains, its authority written as readAuthority
// writes it (the download refuses a final address whose authority that reader refuses).
std::string fetchedPageBase(std::string_view fetchedAddress);

// The base the list puts in front of relative references: `typedBase` (typedPageBase's) when the
// page came without a redirect, the fetched page's base after redirects to `finalAddress`; in code
// page 932, as the list keeps the page's bytes, with each character that has no form there as its
// UTF-8 bytes percent-encoded, as the request sends it.
std::string listBase(std::string_view typedBase, const std::optional<std::string>& finalAddress);
