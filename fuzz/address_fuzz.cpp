// Fuzzes the address split and reference resolution on arbitrary bytes. The input is an address,
// optionally followed by a NUL byte and a reference; without a NUL the whole input serves as both.
// Besides crashes and reads outside the input (the sanitizers' job), it holds every result to
// the shape the rest of the run relies on.

#include "listgen/address_split.h"
#include "listgen/reference_resolver.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "address_fuzz: %s\n", what);
        std::abort();
    }
}

void checkSplit(std::string_view address)
{
    const AddressSplit split = splitAddress(address);
    const std::string_view scheme = split.https ? "https://" : "http://";
    const std::string_view documentPath = split.documentPath;
    const std::string_view baseAddress = split.baseAddress;

    require(split.hostPrefix.starts_with(scheme), "hostPrefix does not begin with its scheme");
    require(split.hostText() == std::string_view(split.hostPrefix).substr(scheme.size()),
            "hostText is not hostPrefix without its scheme");
    require(split.hostText().find('/') == std::string_view::npos, "the host text holds a \"/\"");
    require(split.https ==
                (address.size() >= 8 && (address[0] | 0x20) == 'h' && (address[1] | 0x20) == 't' &&
                 (address[2] | 0x20) == 't' && (address[3] | 0x20) == 'p' &&
                 (address[4] | 0x20) == 's' && address.substr(5, 3) == "://"),
            "https is not exactly an address that begins with https://");
    require(baseAddress.ends_with("/"), "baseAddress does not end in \"/\"");

    if (documentPath.starts_with("/")) {
        // The host and the path are the address after its scheme, cut at the first "/"; the
        // base is the address up to and including its last "/".
        require(address.size() > scheme.size() &&
                    address.substr(scheme.size()) ==
                        std::string(split.hostText()) + std::string(documentPath),
                "host text and documentPath are not the address after its scheme");
        require(address.starts_with(baseAddress) &&
                    address.find('/', baseAddress.size()) == std::string_view::npos,
                "baseAddress is not the address up to its last \"/\"");
    } else {
        require(documentPath == "index.html" ||
                    (documentPath.empty() && address.size() < scheme.size()),
                "documentPath is neither a path, \"index.html\", nor empty for a short address");
        require(baseAddress.size() == address.size() + 1 && baseAddress.starts_with(address),
                "an address with no \"/\" after its host is not its own directory");
    }
}

void checkResolution(std::string_view entry, std::string_view baseAddress)
{
    const std::string resolved = resolveReference(entry, baseAddress);
    if (entry.starts_with("http")) {
        require(resolved == entry, "an entry that begins with http was changed");
        return;
    }
    require(resolved.starts_with(baseAddress), "a resolved entry does not begin with the base");
    const std::string_view tail = std::string_view(resolved).substr(baseAddress.size());
    require(entry.ends_with(tail), "a resolved entry does not end with the entry's tail");
    // What went is one of the prefixes, each at most once, in their order.
    static constexpr std::array<std::string_view, 8> removable = {"",    "/",    "./",    "../",
                                                                  "/./", "/../", "./../", "/./../"};
    const std::string_view removed = entry.substr(0, entry.size() - tail.size());
    bool known = false;
    for (const std::string_view r : removable) {
        known = known || removed == r;
    }
    require(known, "a resolved entry lost bytes other than its leading prefixes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view address = input.substr(0, nul);
    const std::string_view entry = nul == std::string_view::npos ? input : input.substr(nul + 1);

    checkSplit(address);
    checkResolution(entry, splitAddress(address).baseAddress);
    return 0;
}
