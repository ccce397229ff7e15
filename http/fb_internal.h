#pragma once
// Settings of the HTTP client that only tests change: to stage slow, silent or endless servers in
// seconds and kilobytes instead of minutes and gigabytes, and to reach local servers under names
// and certificates of their own. Nothing a user can reach sets them.

#include <cstdint>
#include <string>

#include "link/download_request.h"

namespace FB::internal {

using download::Timeouts;

void setTimeouts(const Timeouts& timeouts);
Timeouts defaultTimeouts();

// A page whose decoded body passes this many bytes, or whose declared length does, is abandoned.
using download::defaultPageSizeLimit;
void setPageSizeLimit(std::uint64_t bytes);

// A file of certificate authorities to check https servers against instead of the system's.
// Empty: the system's.
void setCertificateAuthorityFile(std::string path);

// Connects to another place than the host name says, as "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"
// (the request still names HOST). Empty: none.
void setConnectTo(std::string entry);

}  // namespace FB::internal
