/*
 * Decides from a reference's first bytes whether the base goes in front and how many bytes are
 * dropped, then applies that to whole entries.
 */
#include "listgen/reference_resolver.h"

Resolution resolutionOf(std::string_view head)
{
    if (head.starts_with("http")) {
        return {};
    }
    // Each prefix is tested once, in this order, on what the step before left.
    Resolution resolution{true, 0};
    // "/./../a" loses 1, 2 and 3 bytes and leaves "a", while "../../a" loses one "../" and leaves
    // "../a".
    for (const std::string_view prefix : {"/", "./", "../"}) {
        if (head.substr(resolution.dropped).starts_with(prefix)) {
            resolution.dropped += prefix.size();
        }
    }
    return resolution;
}

std::string resolveReference(std::string_view entry, std::string_view baseAddress)
{
    const Resolution resolution = resolutionOf(entry.substr(0, resolutionHeadLength));
    entry.remove_prefix(resolution.dropped);
    if (!resolution.baseInFront) {
        return std::string(entry);
    }
    std::string resolved;
    resolved.reserve(baseAddress.size() + entry.size());
    resolved += baseAddress;
    resolved += entry;
    return resolved;
}
