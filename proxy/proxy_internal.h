#pragma once
// A setting of the proxy lookup that only tests change, to stage a PAC server that never answers
// in a second instead of ten. Nothing a user can reach sets it.

#include <chrono>

namespace proxy::internal {

constexpr std::chrono::milliseconds defaultLookupLimit{10000};

// A lookup not answered this long after it was asked fails as NotFetched.
void setLookupLimit(std::chrono::milliseconds limit);

}  // namespace proxy::internal
