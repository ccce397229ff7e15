// A test program, never shipped: it confines itself exactly as the download helper does
// (libcurl initialised and its multi handle made first, then helper::confine) and then makes the
// attempts its arguments name, in order, writing one line for each:
//
//   confinement_probe [--ca FILE] [--opened FILE] [--file-size-bound N] [--thread-first]
//                     [--kernel-without landlock|seccomp] ATTEMPT...
//
//   --thread-first starts a thread before confining, which the confinement must refuse.
//   --kernel-without landlock|seccomp makes the kernel look as if it had no Landlock (its calls
//   give ENOSYS, as on a kernel built or booted without it) or refused seccomp filters (seccomp()
//   and prctl(PR_SET_SECCOMP) give EINVAL, as under valgrind), through a filter of the probe's
//   own loaded first, so that the confinement meets the kernel's own answers.
//
//   first line: "confined <layers>", or "not confined <failure>" (and exit code 3)
//   then:       "<attempt> ok[ <detail>]", or "<attempt> <call> <errno>" for a refused call
//
// An attempt the kernel kills the probe for (SIGSYS) writes nothing. Attempts:
//   read=PATH             open PATH for reading and read a byte
//   create=PATH           create PATH for writing
//   truncate=PATH         truncate PATH to nothing
//   open_truncating=PATH  open PATH for reading with O_TRUNC, which truncates it too
//   exec=PATH             run PATH
//   load=LIBRARY          dlopen LIBRARY as the C library loads a name-service module
//   connect_unix=PATH     connect to a unix socket by its path
//   connect_abstract=NAME connect to an abstract unix socket
//   signal_parent         send the parent SIGWINCH (which it ignores unless it handles it)
//   ptrace_parent         attach to the parent
//   fork                  start a child process, which ends at once
//   netlink_socket        make an AF_NETLINK socket
//   io_uring              set up an io_uring
//   bind_tcp              bind a TCP socket to 127.0.0.1, any port
//   write_opened=N        write N bytes into --opened FILE, opened before confining as the
//                         page's file is handed to the helper
//   get=URL               fetch URL through the multi handle; "ok <status> <body bytes>", or
//                         "curl <CURLcode>"; https trusts --ca FILE besides the system's store
//   wait_line             read a line from stdin (the test changes something meanwhile)
//   limits                "ok fsize <soft> <hard> core <soft> <hard> nofile <soft> <hard>"
//
// Lines are written with write(2) as each attempt ends, so the test sees every line written
// before a kill, and in numbers only: nothing locale-dependent runs once confined.

#include "confine/confinement.h"

#include <curl/curl.h>

#include <linux/filter.h>
#include <linux/io_uring.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

void writeLine(const std::string& line)
{
    const std::string text = line + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(STDOUT_FILENO, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        written += std::size_t(n);
    }
}

// The outcome of one attempt: "ok[ detail]" or "<call> <errno>".
std::string refused(const char* call)
{
    return std::string(call) + " " + std::to_string(errno);
}

struct Probe {
    CURLM* multi = nullptr;
    std::string authority;  // the test CA's PEM text, or empty
    int opened = -1;        // --opened FILE
    helper::Confinement applied;
};

std::string readPath(const Probe&, const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return refused("open");
    char byte = 0;
    const ssize_t n = read(fd, &byte, 1);
    const int error = errno;
    close(fd);
    errno = error;
    return n < 0 ? refused("read") : "ok";
}

std::string createPath(const Probe&, const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return refused("open");
    close(fd);
    return "ok";
}

std::string truncatePath(const Probe&, const std::string& path)
{
    return truncate(path.c_str(), 0) == 0 ? "ok" : refused("truncate");
}

std::string openTruncating(const Probe&, const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return refused("open");
    close(fd);
    return "ok";
}

std::string load(const Probe&, const std::string& library)
{
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return "dlopen failed";  // dlerror()'s text is the locale's
    dlclose(handle);
    return "ok";
}

std::string execute(const Probe&, const std::string& path)
{
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    char* const env[] = {nullptr};
    execve(path.c_str(), argv, env);
    return refused("execve");
}

// `name` is a path, or an abstract name when `abstract`.
std::string connectUnix(const std::string& name, bool abstract)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (name.size() + offset >= sizeof address.sun_path)
        return "name too long";
    std::memcpy(address.sun_path + offset, name.data(), name.size());
    const auto length =
        socklen_t(offsetof(sockaddr_un, sun_path) + offset + name.size() + (abstract ? 0 : 1));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return refused("socket");
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    const int error = errno;
    close(fd);
    errno = error;
    return connected ? "ok" : refused("connect");
}

std::string connectByPath(const Probe&, const std::string& path)
{
    return connectUnix(path, false);
}

std::string connectAbstract(const Probe&, const std::string& name)
{
    return connectUnix(name, true);
}

std::string signalParent(const Probe&, const std::string&)
{
    return kill(getppid(), SIGWINCH) == 0 ? "ok" : refused("kill");
}

std::string ptraceParent(const Probe& probe, const std::string&)
{
    // Never stop the test process: without any layer the attach would succeed.
    if (probe.applied.landlockAbi == 0 && !probe.applied.seccomp)
        return "skipped";
    const pid_t parent = getppid();
    if (ptrace(PTRACE_ATTACH, parent, nullptr, nullptr) != 0)
        return refused("ptrace");
    ptrace(PTRACE_DETACH, parent, nullptr, nullptr);
    return "ok";
}

std::string forkChild(const Probe&, const std::string&)
{
    const pid_t child = fork();
    if (child < 0)
        return refused("fork");
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return "ok";
}

std::string netlinkSocket(const Probe&, const std::string&)
{
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return refused("socket");
    close(fd);
    return "ok";
}

std::string setUpIoUring(const Probe&, const std::string&)
{
    io_uring_params parameters{};
    const long fd = syscall(SYS_io_uring_setup, 1, &parameters);
    if (fd < 0)
        return refused("io_uring_setup");
    close(int(fd));
    return "ok";
}

std::string bindTcp(const Probe&, const std::string&)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return refused("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int error = errno;
    close(fd);
    errno = error;
    return bound ? "ok" : refused("bind");
}

std::string writeOpened(const Probe& probe, const std::string& count)
{
    if (probe.opened < 0)
        return "no --opened file";
    const std::string bytes(std::stoull(count), 'x');
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(probe.opened, bytes.data() + written, bytes.size() - written);
        if (n < 0)
            return refused("write");
        written += std::size_t(n);
    }
    return "ok";
}

std::size_t keepBody(char*, std::size_t size, std::size_t count, void* user)
{
    *static_cast<std::size_t*>(user) += size * count;
    return size * count;
}

std::string get(const Probe& probe, const std::string& url)
{
    CURL* easy = curl_easy_init();
    if (easy == nullptr)
        return "curl_easy_init failed";
    std::size_t bodyBytes = 0;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keepBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bodyBytes);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
    if (!probe.authority.empty()) {
        curl_blob blob{const_cast<char*>(probe.authority.data()), probe.authority.size(),
                       CURL_BLOB_NOCOPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    CURLcode result = CURLE_OK;
    if (curl_multi_add_handle(probe.multi, easy) != CURLM_OK) {
        curl_easy_cleanup(easy);
        return "curl_multi_add_handle failed";
    }
    for (int running = 1; running > 0;) {
        if (curl_multi_perform(probe.multi, &running) != CURLM_OK)
            break;
        if (running > 0)
            curl_multi_poll(probe.multi, nullptr, 0, 100, nullptr);
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(probe.multi, &queued))
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            result = message->data.result;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(probe.multi, easy);
    curl_easy_cleanup(easy);
    if (result != CURLE_OK)
        return "curl " + std::to_string(int(result));
    return "ok " + std::to_string(status) + " " + std::to_string(bodyBytes);
}

std::string waitForLine(const Probe&, const std::string&)
{
    char byte = 0;
    while (true) {
        const ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refused("read");
        if (n == 0)
            return "end of input";
        if (byte == '\n')
            return "ok";
    }
}

std::string limitText(int resource)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0)
        return refused("getrlimit");
    const auto text = [](rlim_t value) {
        return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value);
    };
    return text(limit.rlim_cur) + " " + text(limit.rlim_max);
}

std::string limits(const Probe&, const std::string&)
{
    return "ok fsize " + limitText(RLIMIT_FSIZE) + " core " + limitText(RLIMIT_CORE) + " nofile " +
           limitText(RLIMIT_NOFILE);
}

using Attempt = std::string (*)(const Probe&, const std::string& argument);

const std::map<std::string_view, Attempt> attempts = {
    {"read", readPath},
    {"create", createPath},
    {"truncate", truncatePath},
    {"open_truncating", openTruncating},
    {"load", load},
    {"exec", execute},
    {"connect_unix", connectByPath},
    {"connect_abstract", connectAbstract},
    {"signal_parent", signalParent},
    {"ptrace_parent", ptraceParent},
    {"fork", forkChild},
    {"netlink_socket", netlinkSocket},
    {"io_uring", setUpIoUring},
    {"bind_tcp", bindTcp},
    {"write_opened", writeOpened},
    {"get", get},
    {"wait_line", waitForLine},
    {"limits", limits},
};

std::string attempt(const Probe& probe, const std::string& token)
{
    const std::size_t equals = token.find('=');
    const auto found = attempts.find(std::string_view(token).substr(0, equals));
    if (found == attempts.end())
        return "unknown attempt";
    return found->second(probe, equals == std::string::npos ? "" : token.substr(equals + 1));
}

// See --kernel-without. A plain BPF program, not libseccomp, which would ask the kernel what it
// supports before the pretence starts and keep the answer.
bool pretendKernelWithout(std::string_view layer)
{
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    const auto refuse = [&program](std::uint32_t call, std::uint32_t error) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error));
    };
    if (layer == "landlock") {
        for (const long call :
             {SYS_landlock_create_ruleset, SYS_landlock_add_rule, SYS_landlock_restrict_self})
            refuse(std::uint32_t(call), ENOSYS);
    } else if (layer == "seccomp") {
        refuse(SYS_seccomp, EINVAL);
        // prctl(PR_SET_SECCOMP, ...): the first argument's lower half.
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prctl, 0, 3));
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_SECCOMP, 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL));
    } else {
        return false;
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

std::string fileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv)
{
    Probe probe;
    helper::ConfinementOptions options;
    options.parentDeathSignal = SIGKILL;
    std::vector<std::string> tokens;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--ca" && i + 1 < argc) {
            probe.authority = fileText(argv[++i]);
        } else if (argument == "--opened" && i + 1 < argc) {
            probe.opened = open(argv[++i], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (probe.opened < 0) {
                writeLine("cannot open " + std::string(argv[i]));
                return 2;
            }
        } else if (argument == "--file-size-bound" && i + 1 < argc) {
            options.fileSizeBound = std::stoull(argv[++i]);
        } else if (argument == "--kernel-without" && i + 1 < argc) {
            if (!pretendKernelWithout(argv[++i])) {
                writeLine("cannot pretend a kernel without " + std::string(argv[i]));
                return 2;
            }
        } else if (argument == "--thread-first") {
            std::thread([] { pause(); }).detach();
        } else {
            tokens.emplace_back(argument);
        }
    }

    // As the helper: libcurl reads OpenSSL's configuration here, which it could not afterwards.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK ||
        (probe.multi = curl_multi_init()) == nullptr) {
        writeLine("libcurl cannot start");
        return 2;
    }
    const helper::ConfinementResult result = helper::confine(options);
    if (const auto* failure = std::get_if<helper::ConfinementFailure>(&result)) {
        writeLine("not confined " + helper::describe(*failure));
        return 3;
    }
    probe.applied = std::get<helper::Confinement>(result);
    writeLine("confined " + helper::describe(probe.applied));

    for (const std::string& token : tokens)
        writeLine(token + " " + attempt(probe, token));
    return 0;
}
