/*
 * Appends a line per step, its name and the monotonic clock in nanoseconds, to a file the
 * environment names; without one it writes nothing.
 */
#include "files/run_trace.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace files {
namespace {

// The trace file's descriptor, opened once; -1 when tracing is off or the file cannot be opened.
int traceFile()
{
    // Runs once, so a failed open is not retried and later environment changes go unseen.
    static const int fd = [] {
        const char* path = std::getenv("TOVANEL_TRACE_FILE");
        if (path == nullptr || *path == '\0')
            return -1;
        return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }();
    return fd;
}

}  // namespace

void traceRunStep(const char* step)
{
    const int fd = traceFile();
    if (fd < 0)
        return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    char line[160];
    const int length =
        std::snprintf(line, sizeof line, "%s %lld\n", step,
                      static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    if (length > 0) {
        // snprintf returns the untruncated length: 200 is cut to the 159 bytes held, losing the
        // newline.
        const auto size = static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length)
                                                                    : sizeof line - 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, line, size);
    }
}

}  // namespace files
