#pragma once
// The messages between the program and its download helper, one run's worth, each a tag byte and
// its values in WireWriter's bytes (link/helper_wire.h), whole over the Channel
// (link/helper_channel.h):
//
//   helper  -> program  Ready        the layers of confinement applied, or why it could not confine
//   program -> helper   Request      the download as plain values, the page's file descriptor beside
//   helper  -> program  Begun        the sink's begin(): the final address, after redirects
//                       Arrived      the sink's arrived(end): the page's bytes up to `end` are in
//                       Alive        nothing new: the transfer waits (a connection, a proxy, the
//                                    server's headers); sent every few seconds while it does
//                       WriteFailed  a write into the page's file failed; the helper waits for
//   program -> helper   WriteAnswer  nothing (try the write once more), or the errno to end with
//   helper  -> program  Result       what the download came to; then the helper waits to be ended
//
// Every value is a number or a text of ours or of libcurl's, never the system's words in the
// user's language. A file failure travels as its step and errno only: the program names the file
// itself. Each decoder takes a message only when it reads exactly its tag's values, so a cut,
// padded or forged message is refused, never misread. What the program makes of the helper's
// messages in turn, and what it refuses, is http/helper_conversation.h's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "link/confinement_report.h"
#include "link/download_request.h"
#include "link/download_result.h"

namespace download_helper {

struct Ready {
    std::variant<helper::Confinement, helper::ConfinementFailure> confinement;
};
struct Begun {
    std::optional<std::string> finalAddress;
};
struct Arrived {
    std::uint64_t end = 0;
};
struct Alive {};
struct WriteFailed {
    int errorNumber = 0;
};
struct WriteAnswer {
    std::optional<int> failure;  // the errno the download ends with; nothing: try once more
};

std::string encode(const Ready& ready);
std::string encode(const download::Request& request);
std::string encode(const Begun& begun);
std::string encode(const Arrived& arrived);
std::string encode(const Alive& alive);
std::string encode(const WriteFailed& failed);
std::string encode(const WriteAnswer& answer);
// A file failure is written as its step and errno: it reads back with an empty action and file.
std::string encode(const download::Result& result);

// What the helper sends, and what the program sends; nothing for a message that is not one.
using FromHelper = std::variant<Ready, Begun, Arrived, Alive, WriteFailed, download::Result>;
using FromProgram = std::variant<download::Request, WriteAnswer>;
std::optional<FromHelper> decodeFromHelper(std::string_view message);
std::optional<FromProgram> decodeFromProgram(std::string_view message);

}  // namespace download_helper
