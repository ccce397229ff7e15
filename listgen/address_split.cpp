#include "listgen/address_split.h"

#include "text/ascii_case.h"

#include <algorithm>

namespace {

constexpr std::string_view httpPrefix = "http://";
constexpr std::string_view httpsPrefix = "https://";

}  // namespace

std::string_view AddressSplit::hostText() const
{
    const std::size_t schemeLength = https ? httpsPrefix.size() : httpPrefix.size();
    return std::string_view(hostPrefix).substr(schemeLength);
}

AddressSplit splitAddress(std::string_view address)
{
    AddressSplit split;
    // Only an address that really says https is fetched over TLS; every other address has its
    // first seven bytes taken for "http://", whatever they are.
    split.https = ascii::beginsWithIgnoringCase(address, httpsPrefix);
    const std::string_view scheme = split.https ? httpsPrefix : httpPrefix;

    // The host runs from the byte after the scheme up to the first "/" or the end.
    const std::size_t hostStart = scheme.size();
    const std::size_t hostEnd =
        hostStart < address.size() ? address.find('/', hostStart) : std::string_view::npos;
    split.hostPrefix = scheme;
    if (hostStart < address.size()) {
        split.hostPrefix += address.substr(hostStart, hostEnd - hostStart);
    }

    if (hostEnd == std::string_view::npos) {
        // No "/" after the host: the page is the host's index, and its directory is the address
        // itself. An address shorter than the scheme has no host and asks for "/".
        split.documentPath = split.hostPrefix.size() == address.size() ? "index.html" : "";
        split.baseAddress = std::string(address) + "/";
    } else {
        split.documentPath = address.substr(hostEnd);
        split.baseAddress = address.substr(0, address.rfind('/') + 1);
    }
    return split;
}
