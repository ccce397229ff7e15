// The download helper, tovanel-download: the one process that talks to the page's server. The
// program starts it ahead of a run (link/helper_spawn.h: /dev/null on 0-2, its control socket on
// 3, nothing else, an empty environment but for the test-only switches, which the program hands on
// only with --allow-unconfined-download); it gets ready, confines itself for good
// (confine/confinement.h: root given up, if it was root), says so, then takes one request with the
// page's file beside it, downloads into that file, tells the program how the page arrives
// (link/helper_protocol.h), closes its connections, sends its result and waits to be ended. It
// reads no setting and no file of the user's, names no
// path to write, and runs nothing after confining whose words depend on the locale: the program
// writes the words. Never started by hand: it ends at once unless its parent is the program that
// named itself in its argument.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "confine/confinement.h"
#include "helper/curl_download.h"
#include "helper/multi_loop.h"
#include "link/download_request.h"
#include "link/helper_channel.h"
#include "link/helper_protocol.h"
#include "link/helper_spawn.h"

namespace {

using download_helper::Channel;
using download_helper::Message;
using download_helper::OwnedFd;

// The helper's end codes, which the program only quotes: it learns everything else in messages.
enum EndCode : int {
    done = 0,
    notTheProgramsChild = 2,  // started by something else, or the program had already gone
    programGone = 3,          // the control socket closed or broke before the run was over
    notARequest = 4,          // the program sent something that is not one run's request
};

[[noreturn]] void quit(EndCode code)
{
    std::_Exit(code);
}

void send(Channel& program, const std::string& message)
{
    if (!program.send(message))
        quit(programGone);
}

// The page's sink on the helper's side: the file the program handed over, and every call the
// download makes passed on to the program's sink, which reads and scans the page as it arrives.
// How far the page has arrived is told after each wait of the transfer and every 256 KiB, not for
// each piece libcurl hands over (16 KiB each): the program reads the new bytes back in one go, and
// scans a fast page while the rest of it still arrives. While the transfer waits with nothing new
// to tell (a connection being made, a proxy tried, a server slow to answer), the helper says it is
// alive every two seconds: the program ends a helper that says nothing for longer than a few of
// those. Putting the page in place is the program's, once it reads the result.
class ForwardingSink final : public download::PageSink {
public:
    ForwardingSink(Channel& program, OwnedFd page) : program_(program), page_(std::move(page)) {}

    std::variant<int, failures::FileError> open() override { return page_.get(); }

    void begin(std::optional<std::string> finalAddress) override
    {
        say(download_helper::encode(download_helper::Begun{std::move(finalAddress)}));
    }

    // The program's sink reads the bytes back when it is told; its failure is the program's to
    // report, and it ends the helper then.
    std::optional<failures::FileError> arrived(std::uint64_t end) override
    {
        arrived_ = end;
        if (arrived_ - told_ >= tellEveryBytes)
            tellArrived();
        return std::nullopt;
    }

    // Asked after every wait of the transfer, bytes or none. A stop is the program ending the
    // helper.
    bool keepGoing() override
    {
        tellArrived();
        if (Clock::now() - lastSaid_ >= aliveEvery)
            say(download_helper::encode(download_helper::Alive{}));
        return true;
    }

    // The program names the file in its report: the failure here holds the errno alone.
    std::optional<failures::FileError> writeFailed(int errorNumber) override
    {
        tellArrived();
        say(download_helper::encode(download_helper::WriteFailed{errorNumber}));
        Message answer;
        if (program_.receive(answer, -1) != Channel::Received::Message)
            quit(programGone);
        const auto decoded = download_helper::decodeFromProgram(answer.bytes);
        const auto* written =
            decoded ? std::get_if<download_helper::WriteAnswer>(&*decoded) : nullptr;
        if (written == nullptr)
            quit(notARequest);
        if (!written->failure)
            return std::nullopt;
        return failures::FileError{"cannot write", {}, *written->failure};
    }

    std::optional<failures::FileError> store() override
    {
        tellArrived();
        return std::nullopt;
    }

    // Tells the program how far the page has arrived, when that is further than it was told.
    void tellArrived()
    {
        if (arrived_ == told_)
            return;
        say(download_helper::encode(download_helper::Arrived{arrived_}));
        told_ = arrived_;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint64_t tellEveryBytes = 256 * 1024;
    static constexpr std::chrono::seconds aliveEvery{2};

    void say(const std::string& message)
    {
        send(program_, message);
        lastSaid_ = Clock::now();
    }

    Channel& program_;
    OwnedFd page_;
    std::uint64_t arrived_ = 0;
    std::uint64_t told_ = 0;
    Clock::time_point lastSaid_ = Clock::now();
};

// libcurl started and its multi handle made, before confining: OpenSSL reads its configuration
// then, which it could not afterwards.
std::variant<download::engine::MultiHandle, helper::ConfinementFailure> prepareLibcurl()
{
    if (download::engine::startLibcurl())
        return helper::ConfinementFailure{
            helper::ConfinementFailure::Kind::Setup, "curl_global_init", {}, 0};
    download::engine::MultiHandle multi(curl_multi_init(), &curl_multi_cleanup);
    if (!multi)
        return helper::ConfinementFailure{
            helper::ConfinementFailure::Kind::Setup, "curl_multi_init", {}, ENOMEM};
    return multi;
}

}  // namespace

int main(int argc, char** argv)
{
    // Killed when the program's thread that started it ends; a program that ended before this
    // took effect shows in the parent's id, checked after it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || argc != 2 || std::to_string(getppid()) != argv[1])
        quit(notTheProgramsChild);
    // A server that closes its end must not kill the transfer's writer.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);

    Channel program{OwnedFd(download_helper::controlDescriptor)};
    auto prepared = prepareLibcurl();
    download_helper::Ready ready;
    if (auto* failure = std::get_if<helper::ConfinementFailure>(&prepared)) {
        ready.confinement = *failure;
    } else {
        helper::ConfinementOptions options;
        options.fileSizeBound = download::defaultPageSizeLimit;
        // Set again once the ids are given up, which clears it.
        options.parentDeathSignal = SIGKILL;
        const helper::ConfinementResult confined = helper::confine(options);
        // The program may have gone before the signal was set again.
        if (std::to_string(getppid()) != argv[1])
            quit(notTheProgramsChild);
        if (const auto* applied = std::get_if<helper::Confinement>(&confined))
            ready.confinement = *applied;
        else
            ready.confinement = std::get<helper::ConfinementFailure>(confined);
    }
    send(program, download_helper::encode(ready));
    if (std::holds_alternative<helper::ConfinementFailure>(ready.confinement))
        return done;

    Message message;
    switch (program.receive(message, -1)) {
    case Channel::Received::Message: break;
    case Channel::Received::Closed: return done;  // the program ended without a run
    case Channel::Received::TimedOut:
    case Channel::Received::Broken: quit(programGone);
    case Channel::Received::Refused: quit(notARequest);
    }
    std::optional<download_helper::FromProgram> decoded =
        download_helper::decodeFromProgram(message.bytes);
    auto* request = decoded ? std::get_if<download::Request>(&*decoded) : nullptr;
    if (request == nullptr || !message.descriptor)
        quit(notARequest);

    std::optional<download::Result> result;
    {
        ForwardingSink forwarded(program, std::move(message.descriptor));
        result =
            helper::followFileSizeLimit(request->fileSizeLimit)
                ? download::Result::failed(
                      download::FailureKind::Other,
                      "the download helper cannot take the program's file-size limit")
                : download::engine::download(
                      *request, forwarded, std::get<download::engine::MultiHandle>(prepared).get());
        forwarded.tellArrived();
    }  // the page's file is closed: it is the program's to put in place
    // The transfer's connections are closed before the result, so that none is held open while
    // the program shows its report (the multi handle keeps them for reuse, and this helper makes
    // no other transfer).
    std::get<download::engine::MultiHandle>(prepared).reset();
    send(program, download_helper::encode(*result));
    // Ended by the program once the run's report is over (or when its socket closes): a process
    // that ended now would tear itself down on a processor the program, just woken by the result,
    // wants for the report. Nothing is left to clean up that the system does not.
    program.receive(message, -1);
    quit(done);
}
