// Fuzzes the program's reading of its download helper (http/helper_conversation.h) with whatever
// a helper could send: the input is cut into frames, each decoded by the real decoder inside the
// conversation, beside the page file's facts the input chooses as a liar's writes would leave
// them. Besides crashes (the sanitizers' job), nothing but a refusal or a consistent run may come
// out: at most one Begun, before any Arrived, with an address the list can name; Arrived moving
// on, within the limit and the file; a write answered before anything more; a page stored only
// with a 2xx status, its file holding exactly the bytes last told and no more blocks than those
// need; a failure only of a kind the helper can meet, its reason cut and readable; a file failure
// only the one the program gave, naming the program's file; nothing taken after a breach or the
// result.
//
// Input: the page's size limit (2 bytes, in KiB, at least 1), then frames, each a control byte (the
// file's growth before the frame, the answer to a failed write, the blocks at the judgement), a
// 2-byte length and the message's bytes. The first frame is the helper's Ready.

#include "http/helper_conversation.h"
#include "text/utf8.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace {

using namespace download_helper;

void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "helper_conversation_fuzz: %s\n", what);
        std::abort();
    }
}

// Printable ASCII and well-formed UTF-8 only, as a box shows it.
bool readable(std::string_view text)
{
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text[0]);
        if (byte >= 0x20 && byte < 0x7F) {
            text.remove_prefix(1);
            continue;
        }
        const utf8::Piece piece = utf8::pieceAt(text);
        if (byte < 0x80 || !piece.wellFormed)
            return false;
        text.remove_prefix(piece.length);
    }
    return true;
}

bool isProgramsKind(FB::FailureKind kind)
{
    using FB::FailureKind;
    return kind == FailureKind::Cancelled || kind == FailureKind::ProxyLookupFailed ||
           kind == FailureKind::ProxySettingUnusable || kind == FailureKind::HelperNotStarted ||
           kind == FailureKind::HelperEnded || kind == FailureKind::HelperMisbehaved ||
           kind == FailureKind::ConfinementMissing;
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : rest_(reinterpret_cast<const char*>(data), size)
    {
    }
    bool empty() const { return rest_.empty(); }
    std::uint64_t number(std::size_t bytes)
    {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes && !rest_.empty(); ++i) {
            value = value << 8 | static_cast<unsigned char>(rest_[0]);
            rest_.remove_prefix(1);
        }
        return value;
    }
    std::string_view bytes(std::size_t length)
    {
        const std::string_view taken = rest_.substr(0, length);
        rest_.remove_prefix(taken.size());
        return taken;
    }

private:
    std::string_view rest_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input input(data, size);
    const std::uint64_t limit = (input.number(2) % 64 + 1) * 1024;

    // The helper's first word.
    if (input.empty())
        return 0;
    input.number(1);
    const std::variant<Ready, Breach> ready = judgeReady(input.bytes(input.number(2)));
    if (const auto* said = std::get_if<Ready>(&ready)) {
        if (const auto* failure = std::get_if<helper::ConfinementFailure>(&said->confinement)) {
            require(failure->step.size() <= maxTextBytes && readable(failure->step),
                    "a confinement's step not cut or not readable");
            require(failure->path.size() <= maxTextBytes && readable(failure->path),
                    "a confinement's path not cut or not readable");
        }
    }

    Conversation conversation(limit);
    std::uint64_t fileSize = 0;
    bool begun = false;
    std::uint64_t told = 0;
    std::optional<int> givenFailure;
    bool over = false;
    while (!input.empty()) {
        const std::uint64_t control = input.number(1);
        // The liar's writes since the last frame: none, a few bytes, or up to what was told.
        if ((control & 3) == 1)
            fileSize += control >> 2;
        else if ((control & 3) == 2 && fileSize < told + (control >> 2))
            fileSize = told + (control >> 2);
        else if ((control & 3) == 3)
            fileSize = fileSize / 2;  // cut back
        const PageFacts now{fileSize, (fileSize + 4095) / 4096 * 4096, 4096};
        const Verdict verdict = conversation.heard(input.bytes(input.number(2)), now);
        if (over) {
            require(std::holds_alternative<Breach>(verdict), "a message taken after the end");
            continue;
        }
        if (std::holds_alternative<Breach>(verdict)) {
            over = true;
            continue;
        }
        if (const auto* begin = std::get_if<TellBegin>(&verdict)) {
            require(!begun, "a second Begun taken");
            require(told == 0, "a Begun taken after an Arrived");
            if (begin->finalAddress) {
                const std::string& address = *begin->finalAddress;
                require(address.size() <= maxAddressBytes, "a Begun address past its bound");
                for (const char c : address)
                    require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F,
                            "a Begun address with a control byte");
                const std::size_t schemeEnd = address.find("://");
                std::string scheme(
                    address.substr(0, schemeEnd == std::string::npos ? 0 : schemeEnd));
                for (char& c : scheme)
                    c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                require(scheme == "http" || scheme == "https",
                        "a Begun address that is not http or https");
            }
            begun = true;
        }
        if (const auto* arrived = std::get_if<TellArrived>(&verdict)) {
            require(begun, "an Arrived taken before the Begun");
            require(arrived->end > told, "an Arrived taken that does not move on");
            require(arrived->end <= limit, "an Arrived taken past the limit");
            require(arrived->end <= fileSize, "an Arrived taken past the file");
            told = arrived->end;
        }
        if (const auto* write = std::get_if<AnswerWrite>(&verdict)) {
            require(write->errorNumber > 0, "a failed write without its errno taken");
            std::optional<failures::FileError> answer;
            if ((control & 4) != 0)
                answer = failures::FileError{"cannot write", "work.html",
                                             (control & 8) != 0 ? ENOSPC : 0};
            const WriteAnswer sent = conversation.answered(answer);
            require(sent.failure.has_value() == answer.has_value(), "the answer lost its failure");
            if (sent.failure) {
                require(*sent.failure > 0, "a failure sent without its errno");
                givenFailure = *sent.failure;
            }
        }
        if (std::holds_alternative<StopAndJudge>(verdict)) {
            over = true;
            // The blocks the judgement sees: what the bytes need, or a liar's fallocate more.
            const std::uint64_t extra = (control & 16) != 0 ? (control << 12) : 0;
            const PageFacts judged{fileSize, (fileSize + 4095) / 4096 * 4096 + extra, 4096};
            const std::variant<FB::GetResult, Breach> result = conversation.judge(judged);
            const auto* taken = std::get_if<FB::GetResult>(&result);
            if (taken == nullptr)
                continue;
            require(!givenFailure || taken->fileFailure() != nullptr,
                    "another result taken than the failure given");
            if (taken->ok()) {
                require(taken->status() >= 200 && taken->status() <= 299,
                        "a page stored without a 2xx status");
                require(judged.size == told, "a page stored whose file holds other than was told");
                require(judged.size <= limit, "a page stored past the limit");
                require(judged.allocatedBytes <= mostAllocatedBytes(judged.size, judged.blockSize),
                        "a page stored on blocks past its bytes");
                require(!givenFailure, "a page stored after a failed write's failure");
            } else if (const FB::DownloadFailure* failed = taken->failure()) {
                require(!isProgramsKind(failed->kind),
                        "a program's own kind taken from the helper");
                require(failed->reason.size() <= maxTextBytes && readable(failed->reason),
                        "a reason not cut or not readable");
                require(failed->kind != FB::FailureKind::HttpStatus ||
                            !(failed->status >= 200 && failed->status <= 299),
                        "an HTTP failure with a 2xx status taken");
            } else {
                const FB::PageFileFailure* file = taken->fileFailure();
                require(givenFailure.has_value(), "a file failure taken that was never given");
                require(file->error.file == "work.html" && file->error.number == *givenFailure,
                        "a file failure taken other than the program's own");
            }
        }
    }
    return 0;
}
