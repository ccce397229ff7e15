#pragma once
// The messages between the program and its download helper, one run's worth, each a tag byte and
// its values in WireWriter's bytes (http/helper_wire.h), whole over the Channel
// (http/helper_channel.h):
//
//   helper  -> program  Ready        the layers of confinement applied, or why it could not confine
//   program -> helper   Request      the download as plain values, the page's file descriptor beside
//   helper  -> program  Begun        the sink's begin(): the final address, after redirects
//                       Arrived      the sink's arrived(end): the page's bytes up to `end` are in
//                       WriteFailed  a write into the page's file failed; the helper waits for
//   program -> helper   WriteAnswer  nothing (try the write once more), or the failure to report
//   helper  -> program  Result       what the download came to; then the helper ends
//
// Every value is a number or a text of ours or of libcurl's, never the system's words in the
// user's language. Each decoder takes a message only when it reads exactly its tag's values, so a
// cut, padded or forged message is refused, never misread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "failures/file_error.h"
#include "helper/confinement_report.h"
#include "http/download_request.h"
#include "http/fb.h"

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
struct WriteFailed {
    int errorNumber = 0;
};
struct WriteAnswer {
    std::optional<failures::FileError> failure;  // nothing: try the write once more
};

std::string encode(const Ready& ready);
std::string encode(const FB::detail::DownloadRequest& request);
std::string encode(const Begun& begun);
std::string encode(const Arrived& arrived);
std::string encode(const WriteFailed& failed);
std::string encode(const WriteAnswer& answer);
std::string encode(const FB::GetResult& result);

// What the helper sends, and what the program sends; nothing for a message that is not one.
using FromHelper = std::variant<Ready, Begun, Arrived, WriteFailed, FB::GetResult>;
using FromProgram = std::variant<FB::detail::DownloadRequest, WriteAnswer>;
std::optional<FromHelper> decodeFromHelper(std::string_view message);
std::optional<FromProgram> decodeFromProgram(std::string_view message);

}  // namespace download_helper
