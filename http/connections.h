#pragma once
// The request each HTTPGET makes of the connection table (connections.cpp): the host read once by
// the authority reader, the URL text written from its parts, the proxy the caller decided and the
// settings only tests change, as the plain values that go to the download (link/download_request.h).

#include <string_view>
#include <variant>

#include "http/fb.h"
#include "link/download_request.h"

namespace FB::detail {

// The request HTTPGET(connection, documentPath, page, mode, proxy) makes, or why it makes none: the
// connection is not open, the mode is not 0, the authority reader refuses the connection's host
// (nothing is sent), or the certificate file a test named cannot be read.
std::variant<download::Request, GetResult> requestFor(int connection, std::string_view documentPath,
                                                      int mode, const ProxySetting& proxy);

}  // namespace FB::detail
