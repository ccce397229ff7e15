#pragma once
// Settings of the HTTP client that only tests change, to stage slow or silent servers in seconds
// instead of minutes. Nothing a user can reach sets them.

#include <chrono>

namespace FB::internal {

struct Timeouts {
    std::chrono::seconds connect{30};
    // A transfer slower than one byte per second for this long is abandoned.
    std::chrono::seconds stalled{60};
};

void setTimeouts(const Timeouts& timeouts);
Timeouts defaultTimeouts();

}  // namespace FB::internal
