#include "http/helper_conversation.h"

#include <utility>

#include "http/fb.h"
#include "text/ascii_case.h"
#include "text/readable_text.h"
#include "text/userinfo.h"

namespace download_helper {

namespace {

using FB::FailureKind;

// The kinds a download in the helper can end with. A stop, the helper's own start or end and the
// proxy lookup are the program's to know, never the helper's to say.
bool helperCanMeet(FailureKind kind)
{
    switch (kind) {
    case FailureKind::BadAddress:
    case FailureKind::BadRedirect:
    case FailureKind::ConnectionRefused:
    case FailureKind::UnknownHost:
    case FailureKind::TimedOut:
    case FailureKind::CertificateUntrusted:
    case FailureKind::CertificateWrongHost:
    case FailureKind::TlsFailed:
    case FailureKind::CutShort:
    case FailureKind::CodingCorrupt:
    case FailureKind::CodingUnsupported:
    case FailureKind::HeadersTooLarge:
    case FailureKind::NotHttp:
    case FailureKind::InvalidAnswer:
    case FailureKind::TooManyRedirects:
    case FailureKind::AnswerTooLarge:
    case FailureKind::HttpStatus:
    case FailureKind::SizeLimit:
    case FailureKind::ProxyUnknownHost:
    case FailureKind::ProxyUnreachable:
    case FailureKind::ProxyAuthentication:
    case FailureKind::Other: return true;
    case FailureKind::Cancelled:
    case FailureKind::ProxyLookupFailed:
    case FailureKind::ProxySettingUnusable:
    case FailureKind::HelperNotStarted:
    case FailureKind::HelperEnded:
    case FailureKind::HelperMisbehaved:
    case FailureKind::ConfinementMissing: return false;
    }
    return false;
}

bool isSuccess(long status)
{
    return status >= 200 && status <= 299;
}

// An answer's status as HTTP writes it (three digits), or 0 when no answer came.
bool isStatus(long status)
{
    return status == 0 || (status >= 100 && status <= 999);
}

std::string number(std::uint64_t value)
{
    return std::to_string(value);
}

std::uint64_t roundedUp(std::uint64_t bytes, std::uint64_t block)
{
    const std::uint64_t blocks = bytes / block + (bytes % block != 0 ? 1 : 0);
    return blocks * block;
}

}  // namespace

FB::GetResult breachResult(const Breach& breach)
{
    return FB::GetResult::failed(FailureKind::HelperMisbehaved, breach.what + ", and was ended");
}

std::string cappedText(std::string_view text)
{
    if (text.size() > maxTextBytes) {
        std::size_t cut = maxTextBytes;
        // Back to the start of the character the cut would split (at most three bytes back).
        for (int back = 0; back < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
             ++back)
            --cut;
        text = text.substr(0, cut);
    }
    return text::readable(text);
}

std::optional<std::string> refusedAddress(std::string_view address)
{
    if (address.size() > maxAddressBytes)
        return "named an address of " + number(address.size()) + " bytes as the page's";
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return "named an address with the control byte " + number(byte) + " as the page's";
    }
    const std::size_t schemeEnd = address.find("://");
    const std::string scheme(
        address.substr(0, schemeEnd == std::string_view::npos ? 0 : schemeEnd));
    if (!ascii::equalIgnoringCase(scheme, "http") && !ascii::equalIgnoringCase(scheme, "https"))
        return std::string("named an address that is not http or https as the page's");
    const FB::AuthorityReading host = FB::readAuthority(text::authorityOf(address));
    if (!host.authority)
        return "named an address whose host cannot be read as the page's (" +
               cappedText(host.problem) + ")";
    return std::nullopt;
}

std::uint64_t mostAllocatedBytes(std::uint64_t size, std::uint64_t blockSize)
{
    const std::uint64_t block = blockSize < 512 ? 512 : blockSize;
    return roundedUp(size, block) + roundedUp(size / 256, block);
}

std::variant<Ready, Breach> judgeReady(std::string_view message)
{
    const std::optional<FromHelper> decoded = decodeFromHelper(message);
    const Ready* ready = decoded ? std::get_if<Ready>(&*decoded) : nullptr;
    if (ready == nullptr)
        return Breach{"the download helper said something else than that it was ready"};
    Ready judged = *ready;
    if (auto* failure = std::get_if<helper::ConfinementFailure>(&judged.confinement)) {
        failure->step = cappedText(failure->step);
        failure->path = cappedText(failure->path);
    }
    return judged;
}

Verdict Conversation::refuse(std::string what)
{
    phase_ = Phase::Over;
    return Breach{"the download helper " + std::move(what)};
}

Verdict Conversation::heard(std::string_view message, const PageFacts& page)
{
    if (phase_ == Phase::ResultHeard || phase_ == Phase::Over)
        return refuse("spoke after its result");
    const std::optional<FromHelper> decoded = decodeFromHelper(message);
    if (!decoded)
        return refuse("sent a message of " + number(message.size()) +
                      " bytes that is none of a download's");
    if (phase_ == Phase::AwaitingAnswer)
        return refuse("spoke before it had the answer to its failed write");
    if (phase_ == Phase::FailureAnswered && !std::holds_alternative<FB::GetResult>(*decoded) &&
        !std::holds_alternative<Alive>(*decoded))
        return refuse("went on after the failure it was given");

    struct Visit {
        Conversation& conversation;
        const PageFacts& page;
        Verdict operator()(const Ready&) const
        {
            return conversation.refuse("said it was ready a second time");
        }
        Verdict operator()(const Begun& begun) const { return conversation.begun(begun); }
        Verdict operator()(const Arrived& arrived) const
        {
            return conversation.arrivedUpTo(arrived.end, page);
        }
        Verdict operator()(const Alive&) const { return ListenOn{}; }
        Verdict operator()(const WriteFailed& failed) const
        {
            if (failed.errorNumber <= 0)
                return conversation.refuse("told of a failed write without its error");
            conversation.phase_ = Phase::AwaitingAnswer;
            conversation.lastWriteError_ = failed.errorNumber;
            return AnswerWrite{failed.errorNumber};
        }
        Verdict operator()(const FB::GetResult& result) const
        {
            return conversation.result(result);
        }
    };
    return std::visit(Visit{*this, page}, *decoded);
}

Verdict Conversation::begun(const Begun& begun)
{
    // The page's bytes come only after it began, so a Begun after an Arrived is a second one.
    if (begun_)
        return refuse("began the page twice");
    if (begun.finalAddress)
        if (std::optional<std::string> refused = refusedAddress(*begun.finalAddress))
            return refuse(std::move(*refused));
    begun_ = true;
    return TellBegin{begun.finalAddress};
}

Verdict Conversation::arrivedUpTo(std::uint64_t end, const PageFacts& page)
{
    if (!begun_)
        return refuse("told of the page's bytes before it began the page");
    if (end <= arrived_)
        return refuse("told the page had arrived up to " + number(end) + " after " +
                      number(arrived_));
    if (end > sizeLimit_)
        return refuse("told of " + number(end) + " bytes of a page limited to " +
                      number(sizeLimit_));
    if (end > page.size)
        return refuse("told of " + number(end) + " bytes in a file of " + number(page.size));
    arrived_ = end;
    return TellArrived{end};
}

Verdict Conversation::result(const FB::GetResult& result)
{
    if (!isStatus(result.status()))
        return refuse("gave a status of " + std::to_string(result.status()));
    if (const FB::PageFileFailure* file = result.fileFailure()) {
        if (!answeredFailure_ || file->step != FB::FileStep::Write ||
            file->error.number != answeredFailure_->number)
            return refuse("gave a file failure it was not given");
        result_ =
            FB::GetResult::fileFailed(FB::FileStep::Write, *answeredFailure_, result.status());
    } else if (phase_ == Phase::FailureAnswered) {
        return refuse("gave another result than the failure it was given");
    } else if (const FB::DownloadFailure* failed = result.failure()) {
        if (!helperCanMeet(failed->kind))
            return refuse("gave a result of a kind only the program gives (" +
                          std::to_string(static_cast<int>(failed->kind)) + ")");
        if (failed->kind == FailureKind::HttpStatus &&
            (failed->status == 0 || isSuccess(failed->status)))
            return refuse("gave an HTTP failure with the status " + std::to_string(failed->status));
        result_ = FB::GetResult::failed(failed->kind, cappedText(failed->reason), failed->status);
    } else {
        if (!isSuccess(result.status()))
            return refuse("said a page with the status " + std::to_string(result.status()) +
                          " came whole");
        result_ = result;
    }
    phase_ = Phase::ResultHeard;
    return StopAndJudge{};
}

WriteAnswer Conversation::answered(std::optional<failures::FileError> failure)
{
    if (phase_ != Phase::AwaitingAnswer)
        return {};
    if (!failure) {
        phase_ = Phase::Downloading;
        return {};
    }
    // The helper ends with this errno; the run reports the failure as the sink made it.
    if (failure->number <= 0)
        failure->number = lastWriteError_;
    answeredFailure_ = std::move(failure);
    phase_ = Phase::FailureAnswered;
    return WriteAnswer{answeredFailure_->number};
}

std::variant<FB::GetResult, Breach> Conversation::judge(const PageFacts& page)
{
    if (phase_ != Phase::ResultHeard || !result_) {
        phase_ = Phase::Over;
        return Breach{"the download helper was judged before its result"};
    }
    phase_ = Phase::Over;
    if (!result_->ok())
        return std::move(*result_);
    const auto breach = [](std::string what) { return Breach{"the download helper " + what}; };
    if (page.size != arrived_)
        return breach("said the page came whole at " + number(arrived_) + " bytes in a file of " +
                      number(page.size));
    if (page.size > sizeLimit_)
        return breach("said a page of " + number(page.size) + " bytes came whole, past " +
                      number(sizeLimit_));
    if (page.allocatedBytes > mostAllocatedBytes(page.size, page.blockSize))
        return breach("left " + number(page.allocatedBytes) + " bytes allocated to a page of " +
                      number(page.size));
    return std::move(*result_);
}

}  // namespace download_helper
