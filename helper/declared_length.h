#pragma once
// The length an answer declares, read from all of its Content-Length header lines as RFC 9112
// (section 6.3) reads them: one value, repeated or listed ("42, 42") as often as the sender likes,
// is that length; values that differ, or a list with a number beside something that is none, make
// the message's framing invalid, and such an answer is refused rather than cut at one of them.
// libcurl takes the first number it finds and calls the transfer a success, so the program reads
// the lines itself. A single value that is no number at all is left to libcurl, which ignores it and
// reads the body to the connection's end.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace download::engine {

struct DeclaredLength {
    enum class Kind { None, One, Contradictory };
    Kind kind = Kind::None;
    std::uint64_t bytes = 0;  // with One
    std::string detail;       // with Contradictory: the values, for a person
};

// `values` holds each Content-Length line's value, in order.
DeclaredLength readDeclaredLength(const std::vector<std::string_view>& values);

}  // namespace download::engine
