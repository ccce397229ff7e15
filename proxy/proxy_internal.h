#pragma once
// A setting of the proxy lookup that only tests change, to stage a PAC server that never answers
// in a second instead of ten. Tests of the lookup set it with setLookupLimit; the built program
// under test takes it from its environment (lookupLimitVariable, in milliseconds), as it takes no
// other setting of the lookup. Nothing a user is told of sets it.

#include <chrono>

namespace proxy::internal {

constexpr std::chrono::milliseconds defaultLookupLimit{10000};
constexpr const char* lookupLimitVariable = "TOVANEL_INTERNAL_PROXY_LOOKUP_LIMIT_MS";

// A lookup not answered this long after it was asked fails as NotFetched.
void setLookupLimit(std::chrono::milliseconds limit);

}  // namespace proxy::internal
