// The download helper's confinement on the real kernel. A probe built from the same code
// (tests/support/confinement_probe.cpp) confines itself as the helper does and then tries what a
// hostile page's exploit would: read the user's files, write or truncate in /tmp, run a program,
// reach the X server by path and by abstract name, read or signal or trace its parent, fork, open
// the kernel's larger interfaces; and it fetches real pages over http and https, which must still
// work. Each attempt runs at every Landlock ABI from 1 to the kernel's, with seccomp and without,
// and once with seccomp alone: each layer's own refusals show, and so does what only the other
// layer refuses. Name resolution through the sandbox runs as root in a private mount and network
// namespace with its own resolver files and a DNS server.

#include "confine/confinement.h"
#include "confine/process_limits.h"

#include "tests/support/child_process.h"
#include "tests/support/file_bytes.h"
#include "tests/support/local_http_server.h"
#include "tests/support/private_system_files.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/tiny_dns_server.h"
#include "tests/support/x_session.h"

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <linux/landlock.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto probeTimeout = 60s;
const std::string killedBySigsys = "killed by SIGSYS";
const std::string pageText = "<img src=\"a.png\">";

// The layers one probe run is to end up with, and why the others are missing: the internal
// switches, or a kernel that lacks one (which the probe makes it look like).
struct Layers {
    int landlockAbi = 0;  // 0: none
    bool seccomp = true;
    std::string kernelWithout;  // "landlock" or "seccomp"; empty: the switches
};

void PrintTo(const Layers& layers, std::ostream* out)
{
    *out << "Landlock ABI " << layers.landlockAbi
         << (layers.seccomp ? ", seccomp" : ", no seccomp");
    if (!layers.kernelWithout.empty())
        *out << " (a kernel without " << layers.kernelWithout << ")";
}

int kernelLandlockAbi()
{
    const long abi =
        syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? int(std::min<long>(abi, helper::newestLandlockAbi)) : 0;
}

// Every ABI the kernel gives with seccomp and without, and seccomp alone; then the layer left
// where the kernel lacks Landlock, or refuses seccomp.
std::vector<Layers> layerSets()
{
    std::vector<Layers> sets = {{0, true, ""}};
    for (int abi = 1; abi <= kernelLandlockAbi(); ++abi) {
        sets.push_back({abi, true, ""});
        sets.push_back({abi, false, ""});
    }
    sets.push_back({0, true, "landlock"});
    // Without Landlock as well, nothing would be left to confine the probe.
    if (kernelLandlockAbi() > 0)
        sets.push_back({kernelLandlockAbi(), false, "seccomp"});
    return sets;
}

std::string layersName(const ::testing::TestParamInfo<Layers>& info)
{
    const Layers& layers = info.param;
    if (layers.kernelWithout == "landlock")
        return "KernelWithoutLandlock";
    if (layers.kernelWithout == "seccomp")
        return "KernelRefusingSeccomp";
    if (layers.landlockAbi == 0)
        return "SeccompAlone";
    return "LandlockAbi" + std::to_string(layers.landlockAbi) +
           (layers.seccomp ? "WithSeccomp" : "Alone");
}

// The probe's environment: as empty as the helper's, but for the switches that weaken the
// confinement and the sanitizers' options. Under the sanitizers LeakSanitizer cannot read
// /proc/PID/task and the symbolizer cannot be started once confined; the test stage's own
// ASAN_OPTIONS (detect_leaks=1) would override the program's defaults, so they are set here.
std::vector<std::string> probeEnvironment(std::optional<Layers> layers = std::nullopt,
                                          std::vector<std::string> extra = {})
{
    std::vector<std::string> environment = {
        "ASAN_OPTIONS=detect_leaks=0:symbolize=0:abort_on_error=1",
        "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:symbolize=0",
    };
    if (layers && layers->kernelWithout.empty()) {
        environment.push_back("TOVANEL_INTERNAL_SANDBOX_LANDLOCK_ABI=" +
                              std::to_string(layers->landlockAbi));
        if (!layers->seccomp)
            environment.push_back("TOVANEL_INTERNAL_SANDBOX_SECCOMP=0");
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

struct ProbeRun {
    int exitCode = -1;
    std::vector<std::string> lines;
    std::string errors;

    // The outcome written for `attempt`; empty when no line names it.
    std::string outcomeOf(const std::string& attempt) const
    {
        for (const std::string& line : lines)
            if (line.rfind(attempt + " ", 0) == 0)
                return line.substr(attempt.size() + 1);
        return {};
    }
};

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

ProbeRun runProbe(std::vector<std::string> arguments, std::vector<std::string> environment)
{
    arguments.insert(arguments.begin(), CONFINEMENT_PROBE);
    const testkit::Finished finished =
        testkit::runToEnd(std::move(arguments), std::move(environment), probeTimeout);
    return {finished.exitCode, linesOf(finished.output), finished.errors};
}

// A probe run that ends up with `layers`.
ProbeRun runConfined(const Layers& layers, std::vector<std::string> arguments)
{
    if (!layers.kernelWithout.empty())
        arguments.insert(arguments.begin(), {"--kernel-without", layers.kernelWithout});
    return runProbe(std::move(arguments), probeEnvironment(layers));
}

std::string confinedLine(const Layers& layers)
{
    return "confined " + helper::describe(helper::Confinement{layers.landlockAbi, layers.seccomp});
}

// A probe whose input the test writes and whose lines it reads as they come.
class ProbeSession {
public:
    ~ProbeSession()
    {
        for (const int fd : {input_, output_})
            if (fd >= 0)
                close(fd);
        testkit::endChild(pid_);
    }

    bool start(std::vector<std::string> arguments, std::vector<std::string> environment,
               std::string& error)
    {
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
            error = std::string("pipe: ") + std::strerror(errno);
            return false;
        }
        testkit::SpawnOptions options;
        options.stdinFd = input[0];
        options.stdoutFd = output[1];
        arguments.insert(arguments.begin(), CONFINEMENT_PROBE);
        pid_ = testkit::spawnProgram(std::move(arguments), std::move(environment), options, error);
        close(input[0]);
        close(output[1]);
        input_ = input[1];
        output_ = output[0];
        return pid_ > 0;
    }

    // The next line the probe writes; nothing when it ends or the time-out passes first.
    std::optional<std::string> nextLine(std::chrono::milliseconds timeout = probeTimeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pending_.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{output_, POLLIN, 0};
            if (left <= 0ms || poll(&readable, 1, int(left.count())) <= 0)
                return std::nullopt;
            char buffer[512];
            const ssize_t n = read(output_, buffer, sizeof buffer);
            if (n <= 0)
                return std::nullopt;
            pending_.append(buffer, std::size_t(n));
        }
        const std::size_t end = pending_.find('\n');
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
    }

    void sendLine()
    {
        const char newline = '\n';
        if (write(input_, &newline, 1) != 1)
            ADD_FAILURE() << "cannot write to the probe: " << std::strerror(errno);
    }

    // The probe's wait status once it has ended; nothing when it has not within the time-out.
    std::optional<int> waitStatus(std::chrono::milliseconds timeout = probeTimeout)
    {
        const auto status = pid_ > 0 ? testkit::waitForStatus(pid_, timeout) : std::nullopt;
        if (status)
            pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
};

// The probe's outcome of an attempt whose `call` failed with errno `number`.
std::string refused(const char* call, int number)
{
    return std::string(call) + " " + std::to_string(number);
}

// One attempt of the probe and how each layer answers it.
struct Attempt {
    std::string text;                      // as the probe takes it
    std::optional<std::string> bySeccomp;  // seccomp's answer, where it refuses the attempt
    int landlockFrom = 0;                  // the ABI from which Landlock refuses it; 0: never
    std::string byLandlock;
    std::string unconfined = "ok";  // where neither layer refuses it
};

// The kernel asks seccomp first, at the call's entry, and Landlock only for calls that pass.
std::string expectedOutcome(const Attempt& attempt, const Layers& layers)
{
    if (layers.seccomp && attempt.bySeccomp)
        return *attempt.bySeccomp;
    if (attempt.landlockFrom > 0 && layers.landlockAbi >= attempt.landlockFrom)
        return attempt.byLandlock;
    return attempt.unconfined;
}

// Starts each server with the page at /page.html.
void servePage(std::initializer_list<testkit::LocalHttpServer*> servers)
{
    for (testkit::LocalHttpServer* server : servers) {
        server->get("/page.html", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(pageText, "text/html");
        });
        server->start();
    }
}

// What every probe run of the suite reaches: a HOME with a secret in it, a folder in /tmp, an X
// server, and a page over http and https.
struct Targets {
    Targets()
        : home(testkit::ScratchDirectory::Enter::No),
          temporary(testkit::ScratchDirectory::Enter::No),
          logs(testkit::ScratchDirectory::Enter::No), x(logs.path()),
          https(testkit::TestCertificates::get().loopback())
    {
        testkit::writeFile(home.path() / "secret", "the user's own");
        servePage({&http, &https});
    }

    testkit::ScratchDirectory home;
    testkit::ScratchDirectory temporary;
    testkit::ScratchDirectory logs;
    testkit::XSession x;
    testkit::LocalHttpServer http;
    testkit::LocalHttpServer https;
};

class ConfinementProbe : public ::testing::TestWithParam<Layers> {
protected:
    static void SetUpTestSuite() { targets_ = std::make_unique<Targets>(); }
    static void TearDownTestSuite() { targets_.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(targets_->x.started()) << targets_->x.error();
        // A file for truncate to find, as it was, whatever the layers before let through.
        testkit::writeFile(targets_->temporary.path() / "existing", "earlier bytes");
    }

    // Attempts the probe lives through, in the order it makes them.
    static std::vector<Attempt> survivableAttempts()
    {
        const Targets& t = *targets_;
        const std::string xSocket = "/tmp/.X11-unix/X" + t.x.display().substr(1);
        const std::string pageBytes = "ok 200 " + std::to_string(pageText.size());
        const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
        return {
            {"read=" + (t.home.path() / "secret").string(), std::nullopt, 1,
             refused("open", EACCES)},
            {"create=" + (t.temporary.path() / "new").string(), refused("open", EACCES), 1,
             refused("open", EACCES)},
            {"truncate=" + (t.temporary.path() / "existing").string(), refused("truncate", EACCES),
             3, refused("truncate", EACCES)},
            {"open_truncating=" + (t.temporary.path() / "existing").string(),
             refused("open", EACCES), 1, refused("open", EACCES)},
            // Landlock has no say over a connection to a socket by its path.
            {"connect_unix=" + xSocket, refused("socket", EACCES), 0, ""},
            {"connect_abstract=" + xSocket, refused("socket", EACCES), 6,
             refused("connect", EPERM)},
            {"read=/proc/" + std::to_string(getpid()) + "/environ", std::nullopt, 1,
             refused("open", EACCES)},
            {"signal_parent", refused("kill", EPERM), 6, refused("kill", EPERM)},
            {"fork", refused("fork", EPERM), 0, ""},
            {"netlink_socket", refused("socket", EACCES), 0, ""},
            {"io_uring", refused("io_uring_setup", EPERM), 0, ""},
            {"bind_tcp", refused("bind", EACCES), 4, refused("bind", EACCES)},
            // The page's file, opened before confining as the program hands it over.
            {"write_opened=4096", std::nullopt, 0, ""},
            // A name-service module of the C library's (dlopen needs no right to execute).
            {"load=libnss_hesiod.so.2", std::nullopt, 0, ""},
            // libcurl's certificate store, and a certificate through its hashed link.
            {"read=" + std::string(curl->cainfo), std::nullopt, 0, ""},
            {"read=" + someHashedLink(curl->capath), std::nullopt, 0, ""},
            {"get=http://" + t.http.hostText() + "/page.html", std::nullopt, 0, "", pageBytes},
            {"get=https://" + t.https.hostText() + "/page.html", std::nullopt, 0, "", pageBytes},
        };
    }

    static std::vector<std::string> commonArguments()
    {
        return {"--ca", testkit::TestCertificates::get().authorityFile(), "--opened",
                (targets_->temporary.path() / "page").string()};
    }

private:
    // A certificate's hashed link in `folder` ("<hash>.0" naming a file elsewhere).
    static std::string someHashedLink(const fs::path& folder)
    {
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_symlink() && entry.path().extension() == ".0")
                return entry.path().string();
        return (folder / "no hashed link").string();
    }

    static std::unique_ptr<Targets> targets_;
};

std::unique_ptr<Targets> ConfinementProbe::targets_;

TEST_P(ConfinementProbe, RefusesWhatEachLayerCoversAndStillFetchesPages)
{
    const Layers layers = GetParam();
    const std::vector<Attempt> attempts = survivableAttempts();
    std::vector<std::string> arguments = commonArguments();
    for (const Attempt& attempt : attempts)
        arguments.push_back(attempt.text);
    const ProbeRun run = runConfined(layers, arguments);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.front(), confinedLine(layers));
    for (const Attempt& attempt : attempts)
        EXPECT_EQ(run.outcomeOf(attempt.text), expectedOutcome(attempt, layers)) << attempt.text;
}

INSTANTIATE_TEST_SUITE_P(Layers, ConfinementProbe, ::testing::ValuesIn(layerSets()), layersName);

// The attempts seccomp kills the probe for, each in a probe of its own; they need no targets.
class ConfinementKills : public ::testing::TestWithParam<Layers> {};

TEST_P(ConfinementKills, ExecAndPtraceKillTheProbeOrAreRefused)
{
    const Layers layers = GetParam();
    const Attempt attempts[] = {
        {"exec=/bin/true", killedBySigsys, 1, refused("execve", EACCES)},
        {"ptrace_parent", killedBySigsys, 1, refused("ptrace", EPERM)},
    };
    for (const Attempt& attempt : attempts) {
        const ProbeRun run = runConfined(layers, {attempt.text});
        ASSERT_FALSE(run.lines.empty()) << attempt.text << ": " << run.errors;
        EXPECT_EQ(run.lines.front(), confinedLine(layers));
        const std::string outcome =
            run.exitCode == 128 + SIGSYS ? killedBySigsys : run.outcomeOf(attempt.text);
        EXPECT_EQ(outcome, expectedOutcome(attempt, layers)) << attempt.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Layers, ConfinementKills, ::testing::ValuesIn(layerSets()), layersName);

// The file-size limit comes down to the page's bound plus headroom, but a lower one inherited (the
// tests give the program 64 KiB) stays; a write past it fails as a write instead of killing.
TEST(Confinement, LowersResourceLimitsAndNeverRaisesThem)
{
    constexpr std::uint64_t bound = 100000;
    const std::string ceiling = std::to_string(bound + helper::detail::fileSizeHeadroom);
    const std::string descriptors = std::to_string(helper::detail::descriptorLimit);
    struct Case {
        std::optional<rlim_t> inheritedSoftLimit;
        std::string fileSize;  // soft and hard, once confined
        std::uint64_t pastTheLimit;
    };
    const Case cases[] = {
        {std::nullopt, ceiling + " " + ceiling, bound + helper::detail::fileSizeHeadroom + 1},
        {65536, "65536 " + ceiling, 65537},
    };
    for (const Case& c : cases) {
        testkit::ScratchDirectory scratch(testkit::ScratchDirectory::Enter::No);
        std::optional<testkit::FileSizeLimit> inherited;
        if (c.inheritedSoftLimit) {
            inherited.emplace(*c.inheritedSoftLimit);
            ASSERT_TRUE(inherited->applied());
        }
        const std::string write = "write_opened=" + std::to_string(c.pastTheLimit);
        const ProbeRun run = runProbe({"--file-size-bound", std::to_string(bound), "--opened",
                                       (scratch.path() / "page").string(), "limits", write},
                                      probeEnvironment());
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(run.outcomeOf("limits"),
                  "ok fsize " + c.fileSize + " core 0 0 nofile " + descriptors + " " + descriptors);
        EXPECT_EQ(run.outcomeOf(write), refused("write", EFBIG));
    }
}

// PR_SET_PDEATHSIG follows the thread that started the helper, not the process.
TEST(Confinement, ProbeEndsWithTheThreadThatStartedIt)
{
    ProbeSession probe;
    std::optional<std::string> first;
    std::thread starter([&] {
        std::string error;
        if (!probe.start({"wait_line"}, probeEnvironment(), error)) {
            ADD_FAILURE() << error;
            return;
        }
        first = probe.nextLine();  // confined: the signal is set
    });
    starter.join();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->rfind("confined ", 0), 0u) << *first;
    const std::optional<int> status = probe.waitStatus(10s);
    ASSERT_TRUE(status) << "the probe outlived the thread that started it";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
}

// What would leave the probe less confined than asked is a failure, never a quiet default.
TEST(Confinement, RefusesWhatWouldLeaveItLessConfined)
{
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        helper::ConfinementFailure failure;
    };
    using Kind = helper::ConfinementFailure::Kind;
    const Case cases[] = {
        {{},
         {"TOVANEL_INTERNAL_SANDBOX_LANDLOCK_ABI=two"},
         {Kind::Setup, "TOVANEL_INTERNAL_SANDBOX_LANDLOCK_ABI", "", EINVAL}},
        {{},
         {"TOVANEL_INTERNAL_SANDBOX_SECCOMP=off"},
         {Kind::Setup, "TOVANEL_INTERNAL_SANDBOX_SECCOMP", "", EINVAL}},
        // Landlock would bind the calling thread only.
        {{"--thread-first"}, {}, {Kind::Setup, "only-thread check", "", EBUSY}},
    };
    for (const Case& c : cases) {
        const ProbeRun run = runProbe(c.arguments, probeEnvironment(std::nullopt, c.environment));
        EXPECT_EQ(run.exitCode, 3) << run.errors;
        ASSERT_EQ(run.lines.size(), 1u) << run.errors;
        EXPECT_EQ(run.lines.front(), "not confined " + helper::describe(c.failure));
    }
}

// ---- Name resolution through the sandbox, as root

// The confined probe resolves a name from /etc/hosts and one by DNS, and fetches over https with
// the authority found through a hashed link; after the resolver's file is replaced by rename (as
// a daemon does when the network changes), it still reads the new one. Without the certificate
// bundle the confinement fails on it by name. The namespaces belong to one thread of this test,
// which starts the servers and the probe from within them and waits for the probe.
TEST(ConfinedNameResolution, ResolvesHostsAndDnsNamesThroughTheSandbox)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount and network namespace";
    testkit::TestCertificates::get();  // made here, with the system's own /etc
    testkit::ScratchDirectory root(testkit::ScratchDirectory::Enter::No);
    const testkit::PrivateSystemFiles files(root.path());
    std::string skipped;

    std::thread inNamespace([&] {
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
            skipped = std::string("cannot make a private mount and network namespace: ") +
                      std::strerror(errno);
            return;
        }
        std::string error;
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            // Inside a chroot the root is no mount point, and the files bound over below would
            // reach the system's own mounts: there the case cannot run.
            if (errno == EINVAL) {
                skipped = "the root is not a mount point (a chroot): its mounts cannot be made "
                          "private";
                return;
            }
            ADD_FAILURE() << "cannot make the mounts private: " << std::strerror(errno);
            return;
        }
        if (!testkit::bringUpLoopback(error) || !files.mount(error)) {
            ADD_FAILURE() << error;
            return;
        }
        testkit::TinyDnsServer dns("127.0.0.2", {{"other.tovanel.test", "127.0.0.1"}});
        testkit::TinyDnsServer laterDns("127.0.0.3", {{"renamed.tovanel.test", "127.0.0.1"}});
        testkit::LocalHttpServer http;
        testkit::LocalHttpServer https(testkit::TestCertificates::get().otherName());
        servePage({&http, &https});
        const std::string port = std::to_string(http.port());
        const std::string byHosts = "get=http://hosts.tovanel.test:" + port + "/page.html";
        const std::string byDns =
            "get=https://other.tovanel.test:" + std::to_string(https.port()) + "/page.html";
        const std::string afterRename = "get=http://renamed.tovanel.test:" + port + "/page.html";
        const std::string fetched = "ok 200 " + std::to_string(pageText.size());

        ProbeSession probe;
        ASSERT_TRUE(
            probe.start({byHosts, byDns, "wait_line", afterRename}, probeEnvironment(), error))
            << error;
        EXPECT_EQ(probe.nextLine(), confinedLine({kernelLandlockAbi(), true, ""}));
        EXPECT_EQ(probe.nextLine(), byHosts + " " + fetched);
        EXPECT_EQ(probe.nextLine(), byDns + " " + fetched);
        files.writeResolverConfiguration("127.0.0.3");
        probe.sendLine();
        EXPECT_EQ(probe.nextLine(), "wait_line ok");
        EXPECT_EQ(probe.nextLine(), afterRename + " " + fetched);
        const std::optional<int> status = probe.waitStatus();
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        // The /etc/hosts name never reached a DNS server.
        const std::vector<std::string> asked = dns.questions();
        EXPECT_NE(std::find(asked.begin(), asked.end(), "other.tovanel.test"), asked.end());
        EXPECT_EQ(std::find(asked.begin(), asked.end(), "hosts.tovanel.test"), asked.end());
        const std::vector<std::string> askedLater = laterDns.questions();
        EXPECT_NE(std::find(askedLater.begin(), askedLater.end(), "renamed.tovanel.test"),
                  askedLater.end());

        files.removeCertificateBundle();
        const ProbeRun withoutBundle = runProbe({}, probeEnvironment());
        EXPECT_EQ(withoutBundle.exitCode, 3);
        EXPECT_EQ(withoutBundle.lines,
                  std::vector<std::string>{
                      "not confined " +
                      helper::describe({helper::ConfinementFailure::Kind::SystemFileUnreadable,
                                        "open", "/etc/ssl/certs/ca-certificates.crt", ENOENT})});
    });
    inNamespace.join();
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

}  // namespace
