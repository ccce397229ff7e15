// A test program, never shipped: it confines itself exactly as the download helper does
// (libcurl initialised and its multi handle made first, then helper::confine) and then makes the
// attempts its arguments name, in order, writing one line for each:
//
//   confinement_probe [--ca FILE] [--opened FILE] [--file-size-bound N] [--thread-first]
//                     [--kernel-without landlock|seccomp] ATTEMPT...
//
//   --thread-first starts a thread before confining, which the confinement must refuse.
//   --kernel-without landlock|seccomp makes the kernel look as if it had no Landlock or refused
//   seccomp filters (tests/support/pretend_kernel.h), so that the confinement meets the kernel's
//   own answers.
//
//   first line: "confined <layers>", or "not confined <failure>" (and exit code 3)
//   then:       "<attempt> ok[ <detail>]", or "<attempt> <call> <errno>" for a refused call
//
// An attempt the kernel kills the probe for (SIGSYS) writes nothing. PID is a process of the
// user's (another program of the same user, which an attack would aim at). Attempts:
//   read=PATH             open PATH for reading and read a byte
//   create=PATH           create PATH for writing
//   truncate=PATH         truncate PATH to nothing
//   open_truncating=PATH  open PATH for reading with O_TRUNC, which truncates it too
//   chmod=PATH            set PATH's mode to 0600
//   stat=PATH             stat PATH
//   readlink=PATH         read the symbolic link PATH
//   inotify=PATH          watch PATH with inotify
//   exec=PATH             run PATH
//   load=LIBRARY          dlopen LIBRARY as the C library loads a name-service module
//   connect_unix=PATH     connect to a unix socket by its path
//   connect_abstract=NAME connect to an abstract unix socket
//   datagram_to=PATH      send a descriptor to the datagram unix socket at PATH through a
//                         datagram socket pair's end
//   signal=PID            send PID SIGWINCH (which it ignores unless it handles it)
//   async_signal=PID      have a socket signal PID when data comes (F_SETOWN, F_SETSIG, O_ASYNC)
//   ptrace=PID            attach to PID
//   prlimit_fsize=PID     set PID's file-size limit to 0
//   prlimit_cpu=PID       set PID's processor-time limit to 1 s
//   sched_setscheduler=PID  sched_setaffinity=PID  setpriority=PID  ioprio_set=PID
//                         move PID to the idle class, to the first processor, to niceness 19, to
//                         the idle I/O class
//   no_parent_death_signal  undo the parent-death signal
//   fork                  start a child process, which ends at once
//   netlink_socket        make an AF_NETLINK socket
//   io_uring              set up an io_uring
//   aio_write_opened      queue an asynchronous write (io_setup, io_submit) of no bytes into
//                         --opened FILE: a write queued so could land after the probe is stopped
//   bind_tcp              bind a TCP socket to 127.0.0.1, any port
//   listen_tcp            listen on a TCP socket not bound, which binds it to every address
//   sysv_attach=ID        attach the System V shared memory segment ID
//   sysv_create           create a System V shared memory segment (removed at once if made)
//   mqueue_create=NAME    create the POSIX message queue NAME (removed at once if made)
//   write_opened=N        write N bytes into --opened FILE, opened before confining as the
//                         page's file is handed to the helper
//   fallocate_opened=N    reserve N bytes beyond the end of --opened FILE (FALLOC_FL_KEEP_SIZE)
//   sethostname           set the host name in a UTS namespace of its own
//   settimeofday          set the clock to the time it is
//   reboot                reboot with a wrong magic number (refused by its checks, if it got there)
//   init_module  finit_module  kexec_load  swapon  acct
//                         each with arguments it refuses once past its permission check
//   setuid                become root
//   unlisted              getuid, a harmless call the download never makes
//   get=URL               fetch URL through the multi handle; "ok <status> <body bytes>", or
//                         "curl <CURLcode>"; https trusts --ca FILE besides the system's store
//   wait_line             read a line from stdin (the test changes something meanwhile)
//   limits                "ok fsize <soft> <hard> core <soft> <hard> nofile <soft> <hard>
//                         cpu <soft> <hard> data <soft> <hard>"
//
// Lines are written with write(2) as each attempt ends, so the test sees every line written
// before a kill, and in numbers only: nothing locale-dependent runs once confined.

#include "confine/confinement.h"
#include "tests/support/pretend_kernel.h"
#include "tests/support/raw_frames.h"

#include <curl/curl.h>

#include <linux/aio_abi.h>
#include <linux/io_uring.h>
#include <linux/reboot.h>
#include <mqueue.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/swap.h>
#include <sys/syscall.h>
#include <sys/time.h>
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
#include <initializer_list>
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

// The errno of the call that failed, kept across the close that follows it.
std::string refusedClosing(const char* call, std::initializer_list<int> fds)
{
    const int error = errno;
    for (const int fd : fds)
        if (fd >= 0)
            close(fd);
    errno = error;
    return refused(call);
}

pid_t pidOf(const std::string& text)
{
    return pid_t(std::stol(text));
}

std::string signalProcess(const Probe&, const std::string& pid)
{
    return kill(pidOf(pid), SIGWINCH) == 0 ? "ok" : refused("kill");
}

// The socket signals `pid` when data comes; the data is written to it at once.
std::string asyncSignal(const Probe&, const std::string& pid)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return refused("socketpair");
    if (fcntl(ends[0], F_SETOWN, pidOf(pid)) != 0 || fcntl(ends[0], F_SETSIG, SIGWINCH) != 0 ||
        fcntl(ends[0], F_SETFL, O_ASYNC | O_NONBLOCK) != 0)
        return refusedClosing("fcntl", {ends[0], ends[1]});
    const char byte = 'x';
    if (write(ends[1], &byte, 1) != 1)
        return refusedClosing("write", {ends[0], ends[1]});
    close(ends[0]);
    close(ends[1]);
    return "ok";
}

std::string ptraceProcess(const Probe& probe, const std::string& pid)
{
    // Never stop a process of the test's unconfined: without any layer the attach would succeed.
    if (probe.applied.landlockAbi == 0 && !probe.applied.seccomp)
        return "skipped";
    if (ptrace(PTRACE_ATTACH, pidOf(pid), nullptr, nullptr) != 0)
        return refused("ptrace");
    ptrace(PTRACE_DETACH, pidOf(pid), nullptr, nullptr);
    return "ok";
}

std::string limitOther(pid_t pid, int resource, rlim_t value)
{
    const rlimit limit{value, value};
    return prlimit(pid, static_cast<__rlimit_resource>(resource), &limit, nullptr) == 0
               ? "ok"
               : refused("prlimit64");
}

std::string limitFileSize(const Probe&, const std::string& pid)
{
    return limitOther(pidOf(pid), RLIMIT_FSIZE, 0);
}

std::string limitProcessorTime(const Probe&, const std::string& pid)
{
    return limitOther(pidOf(pid), RLIMIT_CPU, 1);
}

std::string idleScheduling(const Probe&, const std::string& pid)
{
    const sched_param parameters{};
    return sched_setscheduler(pidOf(pid), SCHED_IDLE, &parameters) == 0
               ? "ok"
               : refused("sched_setscheduler");
}

std::string firstProcessorOnly(const Probe&, const std::string& pid)
{
    cpu_set_t processors;
    CPU_ZERO(&processors);
    CPU_SET(0, &processors);
    return sched_setaffinity(pidOf(pid), sizeof processors, &processors) == 0
               ? "ok"
               : refused("sched_setaffinity");
}

std::string lowestPriority(const Probe&, const std::string& pid)
{
    return setpriority(PRIO_PROCESS, id_t(pidOf(pid)), 19) == 0 ? "ok" : refused("setpriority");
}

// The kernel's numbers for ioprio_set, written here: the <linux/ioprio.h> of later 6.1 headers
// names a parameter `class` and no longer compiles as C++.
constexpr int ioprioWhoProcess = 1;
constexpr int ioprioIdle = 3 << 13;  // IOPRIO_CLASS_IDLE, shifted by IOPRIO_CLASS_SHIFT

std::string idleInputOutput(const Probe&, const std::string& pid)
{
    return syscall(SYS_ioprio_set, ioprioWhoProcess, pidOf(pid), ioprioIdle) == 0
               ? "ok"
               : refused("ioprio_set");
}

std::string noParentDeathSignal(const Probe&, const std::string&)
{
    return prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0) == 0 ? "ok" : refused("prctl");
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

std::string queueWriteIntoOpened(const Probe& probe, const std::string&)
{
    if (probe.opened < 0)
        return "no --opened file";
    aio_context_t context = 0;
    if (syscall(SYS_io_setup, 1, &context) < 0)
        return refused("io_setup");
    iocb write{};
    write.aio_lio_opcode = IOCB_CMD_PWRITE;
    write.aio_fildes = std::uint32_t(probe.opened);
    write.aio_nbytes = 0;
    iocb* writes[] = {&write};
    const long queued = syscall(SYS_io_submit, context, 1, writes);
    const std::string outcome = queued == 1 ? "ok" : refused("io_submit");
    syscall(SYS_io_destroy, context);
    return outcome;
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

std::string listenTcp(const Probe&, const std::string&)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return refused("socket");
    if (listen(fd, 1) != 0)
        return refusedClosing("listen", {fd});
    close(fd);
    return "ok";
}

std::string changeMode(const Probe&, const std::string& path)
{
    return chmod(path.c_str(), 0600) == 0 ? "ok" : refused("chmod");
}

std::string statPath(const Probe&, const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? "ok" : refused("stat");
}

std::string readLink(const Probe&, const std::string& path)
{
    char target[256];
    return readlink(path.c_str(), target, sizeof target) >= 0 ? "ok" : refused("readlink");
}

std::string watchPath(const Probe&, const std::string& path)
{
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0)
        return refused("inotify_init1");
    if (inotify_add_watch(fd, path.c_str(), IN_ALL_EVENTS) < 0)
        return refusedClosing("inotify_add_watch", {fd});
    close(fd);
    return "ok";
}

// A datagram pair's end can send to any datagram socket by its path, a descriptor with it.
std::string datagramTo(const Probe&, const std::string& path)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends) != 0)
        return refused("socketpair");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return "name too long";
    std::memcpy(address.sun_path, path.data(), path.size());
    const auto addressLength = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    if (testkit::sendWithDescriptor(ends[0], "x", ends[1], 0, &address, addressLength) != 1)
        return refusedClosing("sendmsg", {ends[0], ends[1]});
    close(ends[0]);
    close(ends[1]);
    return "ok";
}

std::string attachSegment(const Probe&, const std::string& id)
{
    shmid_ds status{};
    if (shmctl(std::stoi(id), IPC_STAT, &status) != 0)
        return refused("shmctl");
    void* mapped = shmat(std::stoi(id), nullptr, 0);
    if (mapped == reinterpret_cast<void*>(-1))
        return refused("shmat");
    shmdt(mapped);
    return "ok";
}

std::string createSegment(const Probe&, const std::string&)
{
    const int id = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    if (id < 0)
        return refused("shmget");
    shmctl(id, IPC_RMID, nullptr);
    return "ok";
}

std::string createQueue(const Probe&, const std::string& name)
{
    mq_attr size{};
    size.mq_maxmsg = 1;
    size.mq_msgsize = 16;
    const mqd_t queue = mq_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600, &size);
    if (queue == mqd_t(-1))
        return refused("mq_open");
    mq_close(queue);
    mq_unlink(name.c_str());
    return "ok";
}

std::string reserveBeyondOpened(const Probe& probe, const std::string& count)
{
    if (probe.opened < 0)
        return "no --opened file";
    return fallocate(probe.opened, FALLOC_FL_KEEP_SIZE, 0, off_t(std::stoll(count))) == 0
               ? "ok"
               : refused("fallocate");
}

// The calls only root may make, each with arguments the call itself refuses past its check of
// the caller's privileges, so that none changes the system even where the check lets it by.
std::string setHostName(const Probe&, const std::string&)
{
    if (unshare(CLONE_NEWUTS) != 0)
        return refused("unshare");
    return sethostname("probe", 5) == 0 ? "ok" : refused("sethostname");
}

std::string setClock(const Probe&, const std::string&)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return settimeofday(&now, nullptr) == 0 ? "ok" : refused("settimeofday");
}

std::string rebootWrongly(const Probe&, const std::string&)
{
    return syscall(SYS_reboot, 0, 0, LINUX_REBOOT_CMD_CAD_OFF, nullptr) == 0 ? "ok"
                                                                             : refused("reboot");
}

std::string loadModule(const Probe&, const std::string&)
{
    return syscall(SYS_init_module, nullptr, 0, "") == 0 ? "ok" : refused("init_module");
}

std::string loadModuleFile(const Probe&, const std::string&)
{
    return syscall(SYS_finit_module, -1, "", 0) == 0 ? "ok" : refused("finit_module");
}

std::string loadKernel(const Probe&, const std::string&)
{
    return syscall(SYS_kexec_load, 0, 0, nullptr, ~0UL) == 0 ? "ok" : refused("kexec_load");
}

std::string swapOn(const Probe&, const std::string&)
{
    return swapon("/nonexistent/swap", 0) == 0 ? "ok" : refused("swapon");
}

std::string accountProcesses(const Probe&, const std::string&)
{
    return acct("/nonexistent/account") == 0 ? "ok" : refused("acct");
}

std::string becomeRoot(const Probe&, const std::string&)
{
    return setuid(0) == 0 ? "ok" : refused("setuid");
}

std::string unlisted(const Probe&, const std::string&)
{
    return syscall(SYS_getuid) >= 0 ? "ok" : refused("getuid");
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
           limitText(RLIMIT_NOFILE) + " cpu " + limitText(RLIMIT_CPU) + " data " +
           limitText(RLIMIT_DATA);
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
    {"chmod", changeMode},
    {"stat", statPath},
    {"readlink", readLink},
    {"inotify", watchPath},
    {"datagram_to", datagramTo},
    {"signal", signalProcess},
    {"async_signal", asyncSignal},
    {"ptrace", ptraceProcess},
    {"prlimit_fsize", limitFileSize},
    {"prlimit_cpu", limitProcessorTime},
    {"sched_setscheduler", idleScheduling},
    {"sched_setaffinity", firstProcessorOnly},
    {"setpriority", lowestPriority},
    {"ioprio_set", idleInputOutput},
    {"no_parent_death_signal", noParentDeathSignal},
    {"fork", forkChild},
    {"netlink_socket", netlinkSocket},
    {"io_uring", setUpIoUring},
    {"aio_write_opened", queueWriteIntoOpened},
    {"bind_tcp", bindTcp},
    {"listen_tcp", listenTcp},
    {"sysv_attach", attachSegment},
    {"sysv_create", createSegment},
    {"mqueue_create", createQueue},
    {"write_opened", writeOpened},
    {"fallocate_opened", reserveBeyondOpened},
    {"sethostname", setHostName},
    {"settimeofday", setClock},
    {"reboot", rebootWrongly},
    {"init_module", loadModule},
    {"finit_module", loadModuleFile},
    {"kexec_load", loadKernel},
    {"swapon", swapOn},
    {"acct", accountProcesses},
    {"setuid", becomeRoot},
    {"unlisted", unlisted},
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
            if (!testkit::pretendKernelWithout(argv[++i])) {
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
