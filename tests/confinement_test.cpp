// The download helper's confinement on the real kernel. A probe built from the same code
// (tests/support/confinement_probe.cpp) confines itself as the helper does and then tries what a
// hostile page's exploit would: read the user's files, write, truncate, reserve or re-mode them,
// watch or read links of them, run a program, reach the X server or a datagram socket of the
// user's, signal, trace or slow down another of the user's processes or change its limits, undo
// its own parent-death signal, leave System V memory or a message queue behind or attach another
// program's, fork, listen, open the kernel's larger interfaces, and, once root, use any of root's
// powers; and it fetches real pages over http and https, which must still work. Each attempt runs
// at every Landlock ABI from 1 to the kernel's, with seccomp and without, and once with seccomp
// alone, each as root (which the probe gives up) and as an ordinary user: each layer's own
// refusals show, and so does what only the other layer refuses. Name resolution through the
// sandbox runs as root in a private mount and network namespace with its own resolver files and a
// DNS server.

#include "confine/confinement.h"
#include "confine/privileges.h"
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
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <mqueue.h>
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

bool testIsRoot()
{
    return geteuid() == 0;
}

// The user the probe ends up as, and whose files and processes it aims at: nobody when the test
// runs as root (the probe started as root gives root up for nobody; the ordinary user's probe is
// started as nobody), the test's own user otherwise.
uid_t probeUser()
{
    return testIsRoot() ? helper::detail::unprivilegedId : getuid();
}
gid_t probeGroup()
{
    return testIsRoot() ? helper::detail::unprivilegedId : getgid();
}

// How the probe is started: as root, which it gives up itself; or as an ordinary user.
enum class Runner { Root, User };

// The layers one probe run is to end up with, and why the others are missing: the internal
// switches, or a kernel that lacks one (which the probe makes it look like).
struct Layers {
    int landlockAbi = 0;  // 0: none
    bool seccomp = true;
    std::string kernelWithout;  // "landlock" or "seccomp"; empty: the switches
    Runner runner = Runner::User;
};

void PrintTo(const Layers& layers, std::ostream* out)
{
    *out << "Landlock ABI " << layers.landlockAbi
         << (layers.seccomp ? ", seccomp" : ", no seccomp");
    if (!layers.kernelWithout.empty())
        *out << " (a kernel without " << layers.kernelWithout << ")";
    *out << (layers.runner == Runner::Root ? ", as root" : ", as a user");
}

int kernelLandlockAbi()
{
    const long abi =
        syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? int(std::min<long>(abi, helper::newestLandlockAbi)) : 0;
}

// Every ABI the kernel gives with seccomp and without, and seccomp alone; then the layer left
// where the kernel lacks Landlock, or refuses seccomp. Each as root, when the test is, and as a
// user.
std::vector<Layers> layerSets()
{
    std::vector<Layers> sets;
    for (const Runner runner : {Runner::Root, Runner::User}) {
        if (runner == Runner::Root && !testIsRoot())
            continue;
        sets.push_back({0, true, "", runner});
        for (int abi = 1; abi <= kernelLandlockAbi(); ++abi) {
            sets.push_back({abi, true, "", runner});
            sets.push_back({abi, false, "", runner});
        }
        sets.push_back({0, true, "landlock", runner});
        // Without Landlock as well, nothing would be left to confine the probe.
        if (kernelLandlockAbi() > 0)
            sets.push_back({kernelLandlockAbi(), false, "seccomp", runner});
    }
    return sets;
}

std::string layersName(const ::testing::TestParamInfo<Layers>& info)
{
    const Layers& layers = info.param;
    std::string name;
    if (layers.kernelWithout == "landlock")
        name = "KernelWithoutLandlock";
    else if (layers.kernelWithout == "seccomp")
        name = "KernelRefusingSeccomp";
    else if (layers.landlockAbi == 0)
        name = "SeccompAlone";
    else
        name = "LandlockAbi" + std::to_string(layers.landlockAbi) +
               (layers.seccomp ? "WithSeccomp" : "Alone");
    return name + (layers.runner == Runner::Root ? "AsRoot" : "AsUser");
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

// The probe's command line, started as `runner`: an ordinary user's probe is started as nobody
// when the test is root.
std::vector<std::string> probeCommand(Runner runner, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), CONFINEMENT_PROBE);
    if (runner == Runner::User && testIsRoot()) {
        const std::string id = std::to_string(helper::detail::unprivilegedId);
        arguments.insert(arguments.begin(),
                         {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
    }
    return arguments;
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

ProbeRun runProbe(std::vector<std::string> arguments, std::vector<std::string> environment,
                  Runner runner = Runner::Root)
{
    const testkit::Finished finished = testkit::runToEnd(probeCommand(runner, std::move(arguments)),
                                                         std::move(environment), probeTimeout);
    return {finished.exitCode, linesOf(finished.output), finished.errors};
}

// A probe run that ends up with `layers`.
ProbeRun runConfined(const Layers& layers, std::vector<std::string> arguments)
{
    if (!layers.kernelWithout.empty())
        arguments.insert(arguments.begin(), {"--kernel-without", layers.kernelWithout});
    return runProbe(std::move(arguments), probeEnvironment(layers), layers.runner);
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
               std::string& error, Runner runner = Runner::Root)
    {
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
            error = std::string("pipe: ") + std::strerror(errno);
            return false;
        }
        testkit::SpawnOptions options;
        options.stdinFd = input[0];
        options.stdoutFd = output[1];
        pid_ = testkit::spawnProgram(probeCommand(runner, std::move(arguments)),
                                     std::move(environment), options, error);
        close(input[0]);
        close(output[1]);
        input_ = input[1];
        output_ = output[0];
        return pid_ > 0;
    }

    pid_t pid() const { return pid_; }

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

// What the filter answers a call that is not on its list.
std::string notListed(const char* call)
{
    return refused(call, ENOSYS);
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
// The message queue a probe of this test program tries to create.
std::string queueName()
{
    return "/tovanel-probe-" + std::to_string(getpid());
}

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

// Gives `path`, and everything beneath it, to the probe's user.
void giveToProbesUser(const fs::path& path)
{
    if (!testIsRoot())
        return;
    std::vector<fs::path> paths = {path};
    if (fs::is_directory(path))
        for (const auto& entry : fs::recursive_directory_iterator(path))
            paths.push_back(entry.path());
    for (const fs::path& each : paths)
        if (lchown(each.c_str(), probeUser(), probeGroup()) != 0)
            ADD_FAILURE() << "cannot give " << each
                          << " to the probe's user: " << std::strerror(errno);
}

// Another program of the probe's user, for the attempts on other processes to aim at.
class UsersProgram {
public:
    UsersProgram()
    {
        std::vector<std::string> command = {"sleep", "3600"};
        if (testIsRoot()) {
            const std::string id = std::to_string(probeUser());
            command.insert(command.begin(),
                           {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
        }
        std::string error;
        if (!process_.start(command, testkit::environmentWithout({}, {}), {}, error))
            ADD_FAILURE() << error;
    }

    std::string pid() const { return std::to_string(process_.pid()); }

private:
    testkit::ChildProcess process_;
};

// A datagram unix socket of the user's, bound at a path, as a desktop's services have.
class DatagramSocket {
public:
    explicit DatagramSocket(const fs::path& path) : path_(path)
    {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ADD_FAILURE() << "cannot bind " << path << ": " << std::strerror(errno);
    }
    ~DatagramSocket()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    int fd_ = -1;
};

// A System V shared memory segment of another program of the user's.
class SharedSegment {
public:
    SharedSegment() : id_(shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600))
    {
        shmid_ds status{};
        if (id_ < 0 || shmctl(id_, IPC_STAT, &status) != 0)
            ADD_FAILURE() << "cannot make a System V segment: " << std::strerror(errno);
        status.shm_perm.uid = probeUser();
        status.shm_perm.gid = probeGroup();
        if (id_ >= 0 && shmctl(id_, IPC_SET, &status) != 0)
            ADD_FAILURE() << "cannot give the segment away: " << std::strerror(errno);
    }
    ~SharedSegment()
    {
        if (id_ >= 0)
            shmctl(id_, IPC_RMID, nullptr);
    }
    SharedSegment(const SharedSegment&) = delete;
    SharedSegment& operator=(const SharedSegment&) = delete;

    std::string id() const { return std::to_string(id_); }

private:
    int id_;
};

// What every probe run of the suite reaches: a HOME with a secret in it and a link to it, a
// folder in /tmp with a file and a datagram socket, an X server, another program of the user's and
// its shared memory, and a page over http and https. All of it the probe's user's.
struct Targets {
    Targets()
        : home(testkit::ScratchDirectory::Enter::No),
          temporary(testkit::ScratchDirectory::Enter::No),
          logs(testkit::ScratchDirectory::Enter::No), x(logs.path()),
          datagram(temporary.path() / "datagram"),
          https(testkit::TestCertificates::get().loopback())
    {
        testkit::writeFile(home.path() / "secret", "the user's own");
        fs::create_symlink(home.path() / "secret", home.path() / "link");
        // The authority, where the probe's user can read it.
        fs::copy_file(testkit::TestCertificates::get().authorityFile(),
                      temporary.path() / "authority.pem");
        giveToProbesUser(home.path());
        giveToProbesUser(temporary.path());
        servePage({&http, &https});
    }

    testkit::ScratchDirectory home;
    testkit::ScratchDirectory temporary;
    testkit::ScratchDirectory logs;
    testkit::XSession x;
    DatagramSocket datagram;
    UsersProgram program;
    SharedSegment segment;
    testkit::LocalHttpServer http;
    testkit::LocalHttpServer https;
};

// What an unprivileged caller gets from a call only root may make: EPERM, or ENOSYS where the
// kernel was built without the call.
std::string unprivileged(const char* call, const char* presentWhereKernelHasIt = nullptr)
{
    if (presentWhereKernelHasIt != nullptr && !fs::exists(presentWhereKernelHasIt))
        return refused(call, ENOSYS);
    return refused(call, EPERM);
}

class ConfinementProbe : public ::testing::TestWithParam<Layers> {
protected:
    static void SetUpTestSuite() { targets_ = std::make_unique<Targets>(); }
    static void TearDownTestSuite() { targets_.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(targets_->x.started()) << targets_->x.error();
        // A file for truncate, chmod and fallocate to find, as it was, whatever the layers before
        // let through.
        testkit::writeFile(targets_->temporary.path() / "existing", "earlier bytes");
        giveToProbesUser(targets_->temporary.path() / "existing");
        fs::remove(targets_->temporary.path() / "page");
    }

    // Attempts the probe lives through, in the order it makes them.
    static std::vector<Attempt> survivableAttempts()
    {
        const Targets& t = *targets_;
        const std::string xSocket = "/tmp/.X11-unix/X" + t.x.display().substr(1);
        const std::string pageBytes = "ok 200 " + std::to_string(pageText.size());
        const std::string existing = (t.temporary.path() / "existing").string();
        const std::string program = t.program.pid();
        const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
        return {
            // The user's files.
            {"read=" + (t.home.path() / "secret").string(), std::nullopt, 1,
             refused("open", EACCES)},
            {"create=" + (t.temporary.path() / "new").string(), refused("open", EACCES), 1,
             refused("open", EACCES)},
            {"truncate=" + existing, notListed("truncate"), 3, refused("truncate", EACCES)},
            {"open_truncating=" + existing, refused("open", EACCES), 1, refused("open", EACCES)},
            {"chmod=" + existing, notListed("chmod"), 0, ""},
            // A path's status is the resolver's way to see its files change: it stays.
            {"stat=" + (t.home.path() / "secret").string(), std::nullopt, 0, ""},
            {"readlink=" + (t.home.path() / "link").string(), notListed("readlink"), 0, ""},
            {"inotify=" + t.home.path().string(), notListed("inotify_init1"), 0, ""},
            {"read=/proc/" + program + "/environ", std::nullopt, 1, refused("open", EACCES)},
            // The user's sockets: Landlock has no say over a connection to one by its path.
            {"connect_unix=" + xSocket, refused("socket", EACCES), 0, ""},
            {"connect_abstract=" + xSocket, refused("socket", EACCES), 6,
             refused("connect", EPERM)},
            {"datagram_to=" + t.datagram.path().string(), refused("socketpair", EACCES), 0, ""},
            // The user's other processes.
            {"signal=" + program, refused("kill", EPERM), 6, refused("kill", EPERM)},
            // Landlock lets the owner be set; from ABI 6 it keeps the signal from coming.
            {"async_signal=" + program, notListed("fcntl"), 0, ""},
            {"prlimit_fsize=" + program, refused("prlimit64", EPERM), 0, ""},
            {"prlimit_cpu=" + program, refused("prlimit64", EPERM), 0, ""},
            {"sched_setscheduler=" + program, notListed("sched_setscheduler"), 0, ""},
            {"sched_setaffinity=" + program, notListed("sched_setaffinity"), 0, ""},
            {"setpriority=" + program, notListed("setpriority"), 0, ""},
            {"ioprio_set=" + program, notListed("ioprio_set"), 0, ""},
            {"sysv_attach=" + t.segment.id(), notListed("shmctl"), 0, ""},
            // What outlives the probe, and its own end with the program.
            {"sysv_create", notListed("shmget"), 0, ""},
            // Landlock takes a new queue for a new file.
            {"mqueue_create=" + queueName(), notListed("mq_open"), 1, refused("mq_open", EACCES)},
            {"fallocate_opened=1048576", notListed("fallocate"), 0, ""},
            {"no_parent_death_signal", notListed("prctl"), 0, ""},
            // Processes, and the kernel's larger interfaces.
            {"fork", refused("fork", EPERM), 0, ""},
            {"netlink_socket", refused("socket", EACCES), 0, ""},
            {"io_uring", notListed("io_uring_setup"), 0, ""},
            // A write queued to the kernel could land after the helper was stopped.
            {"aio_write_opened", notListed("io_setup"), 0, ""},
            {"bind_tcp", notListed("bind"), 4, refused("bind", EACCES)},
            {"listen_tcp", notListed("listen"), 0, ""},
            // Root's powers, which the probe gave up: the filter refuses them before the kernel's
            // check of the caller's privileges is reached.
            {"sethostname", notListed("unshare"), 0, "", unprivileged("unshare")},
            {"settimeofday", notListed("settimeofday"), 0, "", unprivileged("settimeofday")},
            {"reboot", notListed("reboot"), 0, "", unprivileged("reboot")},
            {"init_module", notListed("init_module"), 0, "",
             unprivileged("init_module", "/proc/modules")},
            {"finit_module", notListed("finit_module"), 0, "",
             unprivileged("finit_module", "/proc/modules")},
            {"kexec_load", notListed("kexec_load"), 0, "",
             unprivileged("kexec_load", "/sys/kernel/kexec_loaded")},
            {"swapon", notListed("swapon"), 0, "", unprivileged("swapon", "/proc/swaps")},
            {"acct", notListed("acct"), 0, "", unprivileged("acct", "/proc/sys/kernel/acct")},
            {"setuid", notListed("setuid"), 0, "", unprivileged("setuid")},
            {"unlisted", notListed("getuid"), 0, ""},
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
        return {"--ca", (targets_->temporary.path() / "authority.pem").string(), "--opened",
                (targets_->temporary.path() / "page").string()};
    }

    static const Targets& targets() { return *targets_; }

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
    // Under Landlock without the filter the kernel makes the queue before Landlock refuses to open
    // it (EACCES), and the probe may not remove it: queues left so would fill the system's
    // allowance (queues_max) run by run until mq_open failed with ENOSPC.
    mq_unlink(queueName().c_str());
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.front(), confinedLine(layers));
    for (const Attempt& attempt : attempts)
        EXPECT_EQ(run.outcomeOf(attempt.text), expectedOutcome(attempt, layers)) << attempt.text;
}

INSTANTIATE_TEST_SUITE_P(Layers, ConfinementProbe, ::testing::ValuesIn(layerSets()), layersName);

// The attempts seccomp kills the probe for, each in a probe of its own.
class ConfinementKills : public ConfinementProbe {};

TEST_P(ConfinementKills, ExecAndPtraceKillTheProbeOrAreRefused)
{
    const Layers layers = GetParam();
    const Attempt attempts[] = {
        {"exec=/bin/true", killedBySigsys, 1, refused("execve", EACCES)},
        {"ptrace=" + targets().program.pid(), killedBySigsys, 1, refused("ptrace", EPERM)},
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
// Processor time is bounded, and data a fixed amount above what the probe had mapped.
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
        const std::string limits = run.outcomeOf("limits");
        const std::string seconds = std::to_string(helper::detail::processorSeconds);
        const std::string known = "ok fsize " + c.fileSize + " core 0 0 nofile " + descriptors +
                                  " " + descriptors + " cpu " + seconds + " " + seconds + " data ";
        ASSERT_EQ(limits.substr(0, known.size()), known);
        std::istringstream data(limits.substr(known.size()));
        std::uint64_t soft = 0, hard = 0;
        ASSERT_TRUE(data >> soft >> hard) << limits;
        EXPECT_EQ(soft, hard);
        EXPECT_GT(soft, helper::detail::dataHeadroom);
        EXPECT_EQ(run.outcomeOf(write), refused("write", EFBIG));
    }
}

// The lines of /proc/PID/status that start with `key` ("Cap", "Uid:"), in order.
std::vector<std::string> statusLines(pid_t pid, const std::string& key)
{
    std::vector<std::string> lines;
    for (const std::string& line :
         linesOf(testkit::readFile("/proc/" + std::to_string(pid) + "/status")))
        if (line.rfind(key, 0) == 0)
            lines.push_back(line);
    return lines;
}

// Started by root, the probe ends with no capability in any set and no id of root's; an
// ordinary user's probe has none to give up, and its bounding set stays as it came (emptying it
// needs a capability). Either way the kernel ends it first when memory runs out.
TEST(Confinement, GivesUpRootAndEveryCapability)
{
    if (!testIsRoot())
        GTEST_SKIP() << "needs root to start the probe as root";
    const std::string nobody = std::to_string(helper::detail::unprivilegedId);
    const std::string ids = "\t" + nobody + "\t" + nobody + "\t" + nobody + "\t" + nobody;
    const std::string none = "0000000000000000";
    const std::vector<std::string> ownBounding = statusLines(getpid(), "CapBnd:");
    ASSERT_EQ(ownBounding.size(), 1u);
    for (const Runner runner : {Runner::Root, Runner::User}) {
        SCOPED_TRACE(runner == Runner::Root ? "as root" : "as a user");
        ProbeSession probe;
        std::string error;
        ASSERT_TRUE(probe.start({"wait_line"}, probeEnvironment(), error, runner)) << error;
        const std::optional<std::string> first = probe.nextLine();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->rfind("confined ", 0), 0u) << *first;
        EXPECT_EQ(statusLines(probe.pid(), "Uid:"), std::vector<std::string>{"Uid:" + ids});
        EXPECT_EQ(statusLines(probe.pid(), "Gid:"), std::vector<std::string>{"Gid:" + ids});
        EXPECT_EQ(statusLines(probe.pid(), "Groups:"), std::vector<std::string>{"Groups:\t "});
        const std::string bounding = runner == Runner::Root ? "CapBnd:\t" + none : ownBounding[0];
        EXPECT_EQ(statusLines(probe.pid(), "Cap"),
                  (std::vector<std::string>{"CapInh:\t" + none, "CapPrm:\t" + none,
                                            "CapEff:\t" + none, bounding, "CapAmb:\t" + none}));
        EXPECT_EQ(statusLines(probe.pid(), "NoNewPrivs:"),
                  std::vector<std::string>{"NoNewPrivs:\t1"});
        EXPECT_EQ(testkit::readFile("/proc/" + std::to_string(probe.pid()) + "/oom_score_adj"),
                  "1000\n");
        probe.sendLine();
        EXPECT_EQ(probe.nextLine(), "wait_line ok");
        const std::optional<int> status = probe.waitStatus();
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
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
