#pragma once
// The program's reading of its download helper, as a privilege-separated monitor reads its child:
// the helper parses the server's bytes, so whatever runs in it may lie, and nothing it says is
// taken for a fact until it fits the conversation one honest download has. Pure: message bytes
// and the page file's facts (the program's own fstat of its own descriptor) in, verdicts out; the
// program's side (download_client.cpp) does what a verdict says, and the fuzz target and the
// tests drive it without processes.
//
// The conversation: Ready, once, before anything else (judgeReady); then, once the request is
// sent, at most one Begun, before the first Arrived; Arrived moving on every time, never past the
// page's size limit nor past what the file holds; a WriteFailed answered before anything more; one
// Result, then nothing. A Begun's address is an http or https address of at most 100 KiB, with no
// control byte, whose authority FB::readAuthority accepts. A Result holds only the kinds a helper
// can meet (not the program's own: a stop, the helper's start, the proxy lookup), an HTTP status
// for an HTTP failure and a 2xx one for a page stored; a page stored is one whose file, read once
// the helper is stopped, holds exactly the bytes last told arrived, within the limit, on no more
// blocks than those bytes need. A file failure is only the one the program answered a failed write
// with, and it is the program's own failure, naming the file, that the run reports. Texts the
// helper writes (a failure's reason, a confinement's step and path) are cut to 4 KiB at a
// character's start and made readable. Anything else is a breach: the program ends the helper and
// fails the run with FailureKind::HelperMisbehaved, the breach's words in the details.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "failures/file_error.h"
#include "http/fb.h"
#include "link/helper_protocol.h"

namespace download_helper {

// libcurl takes no longer Location; no page's address the list could name is longer.
inline constexpr std::size_t maxAddressBytes = 100 * 1024;
// A reason or a detail longer than this is no help to a person, and costs the box its speed.
inline constexpr std::size_t maxTextBytes = 4 * 1024;

// The page's file as the program's own descriptor shows it (fstat).
struct PageFacts {
    std::uint64_t size = 0;
    std::uint64_t allocatedBytes = 0;  // st_blocks * 512
    std::uint64_t blockSize = 0;       // st_blksize
};

// What the helper said that no helper of ours says, for the failure's details.
struct Breach {
    std::string what;  // "the download helper began the page twice"
};

// The failure a breach ends the run with.
FB::GetResult breachResult(const Breach& breach);

// The helper's first message: its word that it is confined (or why it could not be), its texts
// cut and made readable; or a breach.
std::variant<Ready, Breach> judgeReady(std::string_view message);

// Verdicts on a message during the download.
struct ListenOn {};  // nothing to tell anyone: the helper is alive
struct TellBegin {
    std::optional<std::string> finalAddress;
};
struct TellArrived {
    std::uint64_t end = 0;
};
// Ask the page's sink about the failed write, then give its answer to answered() and send it.
struct AnswerWrite {
    int errorNumber = 0;
};
// A result came: stop the helper (no byte after it), then give the page's facts to judge().
struct StopAndJudge {};
using Verdict = std::variant<ListenOn, TellBegin, TellArrived, AnswerWrite, StopAndJudge, Breach>;

class Conversation {
public:
    explicit Conversation(std::uint64_t pageSizeLimit) : sizeLimit_(pageSizeLimit) {}

    // One message of the helper's after the request, with the page's file as it is now.
    Verdict heard(std::string_view message, const PageFacts& page);

    // The sink's answer to the failed write heard last: nothing (the helper tries once more), or
    // the failure the run reports, which the helper's result must then be. Gives the answer to
    // send.
    WriteAnswer answered(std::optional<failures::FileError> failure);

    // The result heard, once the helper is stopped, against the page's file as it is then: the
    // run's result, or a breach.
    std::variant<FB::GetResult, Breach> judge(const PageFacts& page);

    // How far the page was last told to have arrived.
    std::uint64_t arrived() const { return arrived_; }

private:
    enum class Phase { Downloading, AwaitingAnswer, FailureAnswered, ResultHeard, Over };

    Verdict refuse(std::string what);
    Verdict begun(const Begun& begun);
    Verdict arrivedUpTo(std::uint64_t end, const PageFacts& page);
    Verdict result(const FB::GetResult& result);

    std::uint64_t sizeLimit_;
    Phase phase_ = Phase::Downloading;
    bool begun_ = false;
    std::uint64_t arrived_ = 0;
    int lastWriteError_ = 0;
    std::optional<failures::FileError> answeredFailure_;
    std::optional<FB::GetResult> result_;
};

// `text` cut to maxTextBytes at the start of a character, then made readable (text/readable_text.h).
std::string cappedText(std::string_view text);

// Why `address` cannot be the page's final address; nothing when it can.
std::optional<std::string> refusedAddress(std::string_view address);

// The most blocks a file of `size` bytes may hold: its bytes rounded up to the block size, and the
// file system's own map of a large file's blocks (ext4 gives a 600 MiB file one block more once
// it is written back; a map of the worst fragmentation takes under 1/256 of the data).
std::uint64_t mostAllocatedBytes(std::uint64_t size, std::uint64_t blockSize);

}  // namespace download_helper
