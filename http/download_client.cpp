#include "http/download_client.h"

#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "failures/file_error.h"
#include "http/connections.h"
#include "http/fb.h"
#include "http/helper_conversation.h"
#include "link/confinement_report.h"
#include "link/download_request.h"
#include "link/helper_channel.h"
#include "link/helper_protocol.h"
#include "link/helper_spawn.h"
#include "link/readable_paths.h"
#include "trace/run_trace.h"

namespace download_helper {

namespace {

using Clock = std::chrono::steady_clock;
using FB::FailureKind;
using FB::GetResult;

// The sink's keepGoing is asked at least this often while the program waits for the helper.
constexpr int pollMilliseconds = 10;
// A helper not ready by then will not be: it starts and confines itself in a few milliseconds.
constexpr std::chrono::seconds readyWithin(10);
// A helper that closed its socket has ended within this.
constexpr int endWithinMilliseconds = 1000;
// A helper is seen stopped within some 60 µs of its SIGSTOP; one not seen so by then is not ours.
constexpr std::chrono::seconds stoppedWithin(1);

// How long a helper may say nothing during its download: an honest one says it is alive every
// two seconds while its transfer waits.
std::chrono::milliseconds& silenceLimit()
{
    static std::chrono::milliseconds limit = internal::defaultSilenceLimit;
    return limit;
}

// What ended a helper, for a failure's detail: "killed by signal 31 (SIGSYS)", "ended with code 3".
std::string describeEnd(int status)
{
    if (WIFSIGNALED(status)) {
        const int number = WTERMSIG(status);
        const char* name = sigabbrev_np(number);
        return "was killed by signal " + std::to_string(number) +
               (name != nullptr ? " (SIG" + std::string(name) + ")" : "");
    }
    if (WIFEXITED(status))
        return "ended with code " + std::to_string(WEXITSTATUS(status));
    return "ended with wait status " + std::to_string(status);
}

// A helper the program started: ended (killed if need be) and reaped when its owner lets go of
// it, so none is left running or as a zombie.
class Helper {
public:
    Helper() = default;
    // The program's end takes no descriptor from the helper: the protocol sends none its way.
    explicit Helper(SpawnedHelper spawned) : pid_(spawned.pid), channel_(std::move(spawned.channel))
    {
        channel_.refuseDescriptors();
    }
    Helper(Helper&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)), channel_(std::move(other.channel_))
    {
    }
    Helper& operator=(Helper&& other) noexcept
    {
        if (this != &other) {
            kill();
            pid_ = std::exchange(other.pid_, -1);
            channel_ = std::move(other.channel_);
        }
        return *this;
    }
    ~Helper() { kill(); }

    explicit operator bool() const { return pid_ > 0; }
    Channel& channel() { return channel_; }

    // Ends it at once, and reaps it.
    void kill()
    {
        if (pid_ > 0)
            endHelper(std::exchange(pid_, -1));
    }

    // Reaps it once it has ended of its own accord, waiting up to `timeoutMs`; then it is ended.
    // How it ended, for a detail.
    std::string reap(int timeoutMs)
    {
        if (pid_ <= 0)
            return "had ended";
        if (const std::optional<int> status = reapHelper(pid_, timeoutMs)) {
            pid_ = -1;
            return describeEnd(*status);
        }
        kill();
        return "did not end and was killed";
    }

    // Stops it (SIGSTOP) and waits until the system shows it stopped, or ended (then it is
    // reaped), within `bound`: from then on it writes nothing. False when it was not seen so.
    bool stop(std::chrono::microseconds bound)
    {
        if (pid_ <= 0)
            return true;
        if (::kill(pid_, SIGSTOP) != 0)
            return false;
        const Clock::time_point deadline = Clock::now() + bound;
        for (int tries = 0;; ++tries) {
            int status = 0;
            const pid_t seen = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
            if (seen == pid_) {
                if (!WIFSTOPPED(status))
                    pid_ = -1;  // it ended, and is reaped
                return true;
            }
            if (seen < 0 && errno != EINTR)
                return false;
            if (Clock::now() >= deadline)
                return false;
            // The stop takes effect on the helper's way back from the kernel: microseconds.
            if (tries < 64)
                sched_yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    // Reaps it if it has ended already; true when it had.
    bool reapIfEnded()
    {
        if (pid_ > 0 && reapHelper(pid_, 0))
            pid_ = -1;
        return pid_ <= 0;
    }

private:
    pid_t pid_ = -1;
    Channel channel_;
};

// What the single system files the helper reads are now (device and inode; zeros for one that is
// not there): a helper confined before one of them was replaced cannot read the new one.
using FileIdentities = std::vector<std::pair<dev_t, ino_t>>;

FileIdentities identitiesOfFilesRead()
{
    FileIdentities identities;
    for (const std::string& path : helper::detail::singleFilesRead()) {
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0)
            identities.emplace_back(status.st_dev, status.st_ino);
        else
            identities.emplace_back(0, 0);
    }
    return identities;
}

// The helper started ahead of the next run, with the files it read as they were when it started.
struct Waiting {
    Helper helper;
    FileIdentities filesRead;
};

Waiting& spare()
{
    static Waiting waiting;
    return waiting;
}

// The last run's helper. Once it has sent its result it waits, holding no file, until the program
// ends it once the run is over.
Helper& finished()
{
    static Helper helper;
    return helper;
}

void reapFinished()
{
    finished() = Helper();  // its result is in and its page closed: killed and reaped
}

// Whether a download may run without the system-call filter: only when the user asked for it on
// the command line.
bool& unconfinedAccepted()
{
    static bool accepted = false;
    return accepted;
}

std::vector<std::string> helperEnvironment()
{
    std::vector<std::string> environment;
    // The switches that weaken the confinement reach the helper only where a download without it
    // is accepted anyway: set in the environment alone, they change nothing.
    if (unconfinedAccepted())
        for (const char* name :
             {"TOVANEL_INTERNAL_SANDBOX_LANDLOCK_ABI", "TOVANEL_INTERNAL_SANDBOX_SECCOMP"})
            if (const char* value = std::getenv(name))
                environment.push_back(std::string(name) + "=" + value);
#ifdef TOVANEL_HELPER_UNDER_SANITIZERS
    // Options of its own: by default the sanitizers would check for leaks, which needs
    // /proc/PID/task, and start the symbolizer for a report, neither of which the confined helper
    // can do.
    environment.emplace_back("ASAN_OPTIONS=detect_leaks=0:symbolize=0:abort_on_error=1");
    environment.emplace_back("UBSAN_OPTIONS=symbolize=0:halt_on_error=1:print_stacktrace=1");
#endif
    return environment;
}

// A helper started, or why none could be: the file or call that failed and its errno.
std::variant<Helper, SpawnError> startHelper()
{
    SpawnError error;
    const std::optional<HelperFile> helper =
        besideProgram(TOVANEL_DOWNLOAD_HELPER_FROM_PROGRAM, error);
    std::optional<SpawnedHelper> spawned;
    if (helper)
        spawned = spawnHelper(*helper, helperEnvironment(), error);
    if (!spawned)
        return error;
    return Helper(std::move(*spawned));
}

enum class Heard { Message, Stopped, Ended, Refused, TimedOut };

// Asks the page's sink whether to go on: at every poll that brings no message, and after a message
// once the last ask is a poll old, so that a stream of messages is not held up by the asks (each
// may pump the windows) and a stop is heard within a poll either way.
class GoingOn {
public:
    explicit GoingOn(FB::PageSink* page) : page_(page) {}

    bool ask()
    {
        lastAsked_ = Clock::now();
        return page_ == nullptr || page_->keepGoing();
    }

    bool askIfDue()
    {
        return Clock::now() - lastAsked_ < std::chrono::milliseconds(pollMilliseconds) || ask();
    }

private:
    FB::PageSink* page_;
    Clock::time_point lastAsked_ = Clock::now();
};

// Waits for the helper's next message, asking whether to go on at every poll without one, until
// `deadline` (when there is one).
Heard listen(Helper& helper, Message& message, GoingOn& goingOn,
             std::optional<Clock::time_point> deadline = std::nullopt)
{
    for (;;) {
        switch (helper.channel().receive(message, pollMilliseconds)) {
        case Channel::Received::Message: return Heard::Message;
        case Channel::Received::Closed:
        case Channel::Received::Broken: return Heard::Ended;
        case Channel::Received::Refused: return Heard::Refused;
        case Channel::Received::TimedOut: break;
        }
        if (!goingOn.ask())
            return Heard::Stopped;
        if (deadline && Clock::now() >= *deadline)
            return Heard::TimedOut;
    }
}

GetResult cancelled(Helper& helper)
{
    helper.kill();
    return GetResult::failed(FailureKind::Cancelled, "the transfer was stopped");
}

GetResult ended(Helper& helper, const char* when)
{
    std::string how = helper.reap(endWithinMilliseconds);
    return GetResult::failed(FailureKind::HelperEnded, "the download helper " + how + " " + when);
}

// A helper that says what no run's helper says is ended: whatever runs in it is not the download.
GetResult breached(Helper& helper, const Breach& breach)
{
    helper.kill();
    return breachResult(breach);
}

const Breach refusedOnTheSocket{
    "the download helper sent what no helper sends over its socket (a frame out of shape, or a "
    "descriptor)"};

// Why the helper has no system-call filter, in the system's own words: "seccomp: 無効な引数です
// (EINVAL)".
std::string whySeccompIsMissing(const helper::Confinement& applied)
{
    if (applied.seccompRefusal == 0)
        return "seccomp: left out (TOVANEL_INTERNAL_SANDBOX_SECCOMP=0)";
    return failures::systemDetail(
        failures::FileError{"cannot load", "seccomp", applied.seccompRefusal});
}

// A step of the confinement that failed, in the system's own words: "landlock_add_rule
// /etc/ssl: 無効な引数です (EINVAL)".
std::string inWords(const helper::ConfinementFailure& failure)
{
    std::string step = failure.step;
    if (!failure.path.empty())
        step += " " + failure.path;
    if (failure.kind == helper::ConfinementFailure::Kind::SystemFileUnreadable)
        step += " after confining";
    return failures::systemDetail(failures::FileError{"cannot confine", step, failure.number});
}

struct ConfinedHelper {
    Helper helper;
    helper::Confinement applied;
};

// A started helper's word that it is confined and waiting; or why there is no such helper to
// use. Asks `page`, when there is one, whether to go on while it waits.
std::variant<ConfinedHelper, GetResult> confinedHelper(Helper helper, FB::PageSink* page,
                                                       bool& endedBeforeReady)
{
    endedBeforeReady = false;
    Message message;
    GoingOn goingOn(page);
    switch (listen(helper, message, goingOn, Clock::now() + readyWithin)) {
    case Heard::Message: break;
    case Heard::Stopped: return cancelled(helper);
    case Heard::Refused: return breached(helper, refusedOnTheSocket);
    case Heard::TimedOut:
        return GetResult::failed(FailureKind::HelperNotStarted,
                                 "the download helper was not ready within " +
                                     std::to_string(readyWithin.count()) + " s");
    case Heard::Ended:
        endedBeforeReady = true;
        return GetResult::failed(FailureKind::HelperNotStarted,
                                 "the download helper " + helper.reap(endWithinMilliseconds) +
                                     " before it was ready");
    }
    const std::variant<Ready, Breach> judged = judgeReady(message.bytes);
    if (const auto* breach = std::get_if<Breach>(&judged))
        return breached(helper, *breach);
    const Ready* ready = &std::get<Ready>(judged);
    if (const auto* failure = std::get_if<helper::ConfinementFailure>(&ready->confinement))
        return GetResult::failed(FailureKind::HelperNotStarted,
                                 "the download helper could not confine itself: " +
                                     inWords(*failure));
    return ConfinedHelper{std::move(helper), std::get<helper::Confinement>(ready->confinement)};
}

// The note of a run whose helper had no system-call filter, which the user accepted.
std::string& unconfinedRunNote()
{
    static std::string note;
    return note;
}

// The run's helper, confined: the one started ahead of it, or, when there was none or it ended
// while it waited, a new one. The trace notes the layers it applies.
std::variant<Helper, GetResult> helperForTheRun(FB::PageSink& page)
{
    std::optional<std::variant<ConfinedHelper, GetResult>> ready;
    bool endedBeforeReady = false;
    // One that ended while it waited may have said it was ready before: it cannot take a request.
    // One whose files were replaced meanwhile would not find the new ones: it is ended unused.
    Helper ahead = std::exchange(spare().helper, Helper());
    if (ahead && !ahead.reapIfEnded() && spare().filesRead == identitiesOfFilesRead())
        ready = confinedHelper(std::move(ahead), &page, endedBeforeReady);
    ahead.kill();
    if (!ready || endedBeforeReady) {
        auto started = startHelper();
        // The system's own words, in the user's language, with the file: no sentence of ours.
        if (auto* error = std::get_if<SpawnError>(&started))
            return GetResult::failed(FailureKind::HelperNotStarted, failures::systemDetail(*error));
        ready = confinedHelper(std::move(std::get<Helper>(started)), &page, endedBeforeReady);
    }
    if (auto* failed = std::get_if<GetResult>(&*ready))
        return std::move(*failed);
    auto& confined = std::get<ConfinedHelper>(*ready);
    trace::runStep("sandbox", helper::describe(confined.applied));
    // Without its filter the helper could reach the user's programs and files: not without the
    // user's word for it.
    if (!confined.applied.seccomp) {
        if (!unconfinedAccepted())
            return GetResult::failed(FailureKind::ConfinementMissing,
                                     whySeccompIsMissing(confined.applied));
        unconfinedRunNote() = "the download ran without its system-call filter, as "
                              "--allow-unconfined-download accepts (" +
                              whySeccompIsMissing(confined.applied) + ")";
    }
    return std::move(confined.helper);
}

// The page's file as the program's own descriptor shows it.
std::optional<PageFacts> pageFacts(int pageFd)
{
    struct stat status {};
    if (::fstat(pageFd, &status) != 0)
        return std::nullopt;
    return PageFacts{static_cast<std::uint64_t>(status.st_size),
                     static_cast<std::uint64_t>(status.st_blocks) * 512,
                     static_cast<std::uint64_t>(status.st_blksize)};
}

GetResult unreadablePageFile(Helper& helper)
{
    const std::string error =
        failures::describe(failures::FileError{"cannot read", "the page's file", errno});
    helper.kill();
    return GetResult::failed(FailureKind::Other, error);
}

// What one verdict of the conversation does: the page's sink told, the helper's failed write
// answered, its result taken once it is stopped; a result when the download is over.
struct Act {
    Helper& helper;
    FB::PageSink& page;
    Conversation& conversation;
    int pageFd;

    std::optional<GetResult> operator()(const ListenOn&) const { return std::nullopt; }

    std::optional<GetResult> operator()(const TellBegin& begun) const
    {
        page.begin(begun.finalAddress);
        return std::nullopt;
    }

    std::optional<GetResult> operator()(const TellArrived& arrived) const
    {
        if (std::optional<failures::FileError> failure = page.arrived(arrived.end)) {
            // The sink could not read back what the file held when the helper told of it: a file
            // cut back since is the helper's doing, not the disk's.
            const std::optional<PageFacts> now = pageFacts(pageFd);
            if (now && now->size < arrived.end)
                return breached(
                    helper, Breach{"the download helper told of " + std::to_string(arrived.end) +
                                   " bytes, then cut its file to " + std::to_string(now->size)});
            helper.kill();
            return GetResult::fileFailed(FB::FileStep::Read, std::move(*failure));
        }
        return std::nullopt;
    }

    std::optional<GetResult> operator()(const AnswerWrite& failed) const
    {
        // A failure goes back to the helper, which ends the download with it as the result.
        const WriteAnswer answer = conversation.answered(page.writeFailed(failed.errorNumber));
        if (!helper.channel().send(encode(answer)))
            return ended(helper, "before it took the answer to a failed write");
        return std::nullopt;
    }

    std::optional<GetResult> operator()(const StopAndJudge&) const
    {
        // Stopped before its result is taken: no byte it writes can land after the file is judged,
        // nor while the report is shown. It is ended once the run is over.
        if (!helper.stop(stoppedWithin))
            return breached(helper, Breach{"the download helper could not be seen stopped within " +
                                           std::to_string(stoppedWithin.count()) + " s"});
        const std::optional<PageFacts> facts = pageFacts(pageFd);
        if (!facts)
            return unreadablePageFile(helper);
        std::variant<GetResult, Breach> judged = conversation.judge(*facts);
        if (const auto* breach = std::get_if<Breach>(&judged))
            return breached(helper, *breach);
        GetResult& result = std::get<GetResult>(judged);
        finished() = std::move(helper);
        if (!result.ok())
            return std::move(result);
        // The page came whole: what fails now is putting it in place, not fetching it.
        if (std::optional<failures::FileError> failure = page.store())
            return GetResult::fileFailed(FB::FileStep::Store, std::move(*failure), result.status());
        return std::move(result);
    }

    std::optional<GetResult> operator()(const Breach& breach) const
    {
        return breached(helper, breach);
    }
};

GetResult downloadThroughHelper(const download::Request& request, int pageFd, FB::PageSink& page)
{
    auto ready = helperForTheRun(page);
    if (auto* failed = std::get_if<GetResult>(&ready))
        return std::move(*failed);
    Helper& helper = std::get<Helper>(ready);
    if (!helper.channel().send(encode(request), pageFd))
        return ended(helper, "before it took the request");

    Conversation conversation(request.settings.pageSizeLimit);
    Message message;
    GoingOn goingOn(&page);
    for (;;) {
        const std::chrono::milliseconds silence = silenceLimit();
        switch (listen(helper, message, goingOn, Clock::now() + silence)) {
        case Heard::Message: break;
        case Heard::Stopped: return cancelled(helper);
        case Heard::Ended: return ended(helper, "before its result");
        case Heard::Refused: return breached(helper, refusedOnTheSocket);
        case Heard::TimedOut:
            return breached(helper, Breach{"the download helper said nothing for " +
                                           std::to_string(silence.count()) + " ms"});
        }
        const std::optional<PageFacts> facts = pageFacts(pageFd);
        if (!facts)
            return unreadablePageFile(helper);
        const Verdict verdict = conversation.heard(message.bytes, *facts);
        if (std::optional<GetResult> result =
                std::visit(Act{helper, page, conversation, pageFd}, verdict))
            return std::move(*result);
        // A stream of messages does not hold up a stop.
        if (!goingOn.askIfDue())
            return cancelled(helper);
    }
}

}  // namespace

void acceptUnconfinedDownloads()
{
    unconfinedAccepted() = true;
}

namespace internal {

void setSilenceLimit(std::chrono::milliseconds limit)
{
    silenceLimit() = limit;
}

}  // namespace internal

std::string sandboxLine()
{
    auto started = startHelper();
    if (auto* error = std::get_if<SpawnError>(&started))
        return "sandbox: none (" + failures::describe(*error) + ")";
    bool endedBeforeReady = false;
    auto ready = confinedHelper(std::move(std::get<Helper>(started)), nullptr, endedBeforeReady);
    if (auto* failed = std::get_if<GetResult>(&ready))
        return "sandbox: none (" + failed->detail() + ")";
    const helper::Confinement& applied = std::get<ConfinedHelper>(ready).applied;
    // What a missing layer leaves open, in words.
    std::string line = "sandbox: " + helper::describe(applied);
    if (applied.landlockAbi == 0)
        line += "; Landlock: none: the download can read the files you can";
    if (!applied.seccomp)
        line += "; " + whySeccompIsMissing(applied) + ": " +
                (unconfinedAccepted()
                     ? "downloads run unconfined (--allow-unconfined-download): they can reach "
                       "your desktop's sockets, signal and slow your programs and change your "
                       "files' permissions"
                     : "downloads are refused; --allow-unconfined-download runs them unconfined");
    return line;
}

}  // namespace download_helper

namespace FB {

void prepareNextDownload()
{
    download_helper::reapFinished();
    download_helper::Waiting& waiting = download_helper::spare();
    if (waiting.helper)
        return;
    // Taken before the helper confines itself: a file replaced in between only costs a new helper.
    waiting.filesRead = download_helper::identitiesOfFilesRead();
    // A helper that cannot be started now is the next run's failure, told then.
    auto started = download_helper::startHelper();
    if (auto* helper = std::get_if<download_helper::Helper>(&started))
        waiting.helper = std::move(*helper);
}

GetResult HTTPGET(int connection, std::string_view documentPath, PageSink& page, int mode,
                  const ProxySetting& proxy)
{
    download_helper::reapFinished();
    std::variant<download::Request, GetResult> request =
        detail::requestFor(connection, documentPath, mode, proxy);
    if (GetResult* refused = std::get_if<GetResult>(&request))
        return std::move(*refused);
    // Opened first, so that a folder that cannot take the page fails before anything is sent.
    std::variant<int, failures::FileError> opened = page.open();
    if (auto* error = std::get_if<failures::FileError>(&opened))
        return GetResult::fileFailed(FileStep::Write, std::move(*error));
    download_helper::unconfinedRunNote().clear();
    GetResult result = download_helper::downloadThroughHelper(std::get<download::Request>(request),
                                                              std::get<int>(opened), page);
    result.setNote(std::move(download_helper::unconfinedRunNote()));
    return result;
}

}  // namespace FB
