#include "listgen/reference_resolver.h"

std::string resolveReference(std::string_view entry, std::string_view baseAddress)
{
    if (entry.starts_with("http")) {
        return std::string(entry);
    }
    // Each prefix is tested once, in this order, on what the step before left.
    for (const std::string_view prefix : {"/", "./", "../"}) {
        if (entry.starts_with(prefix)) {
            entry.remove_prefix(prefix.size());
        }
    }
    std::string resolved;
    resolved.reserve(baseAddress.size() + entry.size());
    resolved += baseAddress;
    resolved += entry;
    return resolved;
}
