#include "services/termination_signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <system_error>
#include <unistd.h>

namespace FE {
namespace {

constexpr int terminationSignals[] = {SIGINT, SIGTERM, SIGHUP};
int signalPipe[2] = {-1, -1};
int receivedSignal = 0;  // the first termination signal read from the pipe

// sigaction, pthread_sigmask and raise fail only for a signal number or a mask operation that is
// not valid, and these are constants: a failure means a broken C library, and stops the program
// with the call's name rather than letting it go on with signals half routed.
void requireSuccess(int errorNumber, const char* call)
{
    if (errorNumber != 0)
        throw std::system_error(errorNumber, std::generic_category(), call);
}

void setAction(int number, void (*handler)(int), int flags)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    requireSuccess(sigaction(number, &action, nullptr) == 0 ? 0 : errno, "sigaction");
}

void writeSignalToPipe(int number)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(number);
    // A full pipe already holds a signal that will be taken; this one may be lost. Nothing else
    // can go wrong with a pipe that stays open, and a handler has no one to tell.
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

void routeTerminationSignalsToPipe()
{
    static bool routed = false;
    if (routed)
        return;
    routed = true;
    setAction(SIGXFSZ, SIG_IGN, 0);
    if (pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    for (const int number : terminationSignals)
        setAction(number, writeSignalToPipe, SA_RESTART);
}

int terminationSignalPipe()
{
    return signalPipe[0];
}

bool takeTerminationSignalsFromPipe()
{
    if (signalPipe[0] < 0)
        return false;
    bool any = false;
    unsigned char numbers[16];
    for (;;) {
        const ssize_t count = read(signalPipe[0], numbers, sizeof numbers);
        if (count < 0 && errno == EINTR)
            continue;
        // Empty (EAGAIN, the pipe does not block): all that was written has been read.
        if (count <= 0)
            return any;
        any = true;
        if (receivedSignal == 0)
            receivedSignal = numbers[0];
    }
}

bool terminationSignalTaken()
{
    return receivedSignal != 0;
}

int endByTheSignalThatCame(int endCode)
{
    if (signalPipe[0] < 0)
        return endCode;
    sigset_t terminating;
    sigemptyset(&terminating);
    for (const int number : terminationSignals)
        sigaddset(&terminating, number);
    requireSuccess(pthread_sigmask(SIG_BLOCK, &terminating, nullptr), "pthread_sigmask");
    takeTerminationSignalsFromPipe();
    for (const int number : terminationSignals)
        setAction(number, SIG_DFL, 0);
    // Blocked here, the signal waits until the mask is lifted, and then ends the process.
    if (receivedSignal != 0)
        requireSuccess(raise(receivedSignal) == 0 ? 0 : errno, "raise");
    requireSuccess(pthread_sigmask(SIG_UNBLOCK, &terminating, nullptr), "pthread_sigmask");
    // Only a signal whose default action was not to end the process could come back here.
    return receivedSignal != 0 ? 128 + receivedSignal : endCode;
}

}  // namespace FE
