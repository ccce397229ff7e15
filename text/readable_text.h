#pragma once
// Failure reasons are read by a person in a message box that shows UTF-8. Texts that reach them from
// outside (a host's reason phrase, libcurl's error text quoting a typed host, a file name) may hold
// any bytes; this keeps valid UTF-8 and printable ASCII and writes "?" for everything else.

#include <string>
#include <string_view>

namespace text {

std::string readable(std::string_view text);

}  // namespace text
