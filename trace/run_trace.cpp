#include "trace/run_trace.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace trace {
namespace {

// The trace file's descriptor, opened once; -1 when tracing is off or the file cannot be opened.
int traceFile()
{
    static const int fd = [] {
        const char* path = std::getenv("TOVANEL_TRACE_FILE");
        if (path == nullptr || *path == '\0')
            return -1;
        return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }();
    return fd;
}

}  // namespace

void runStep(const char* step, std::string_view detail)
{
    const int fd = traceFile();
    if (fd < 0)
        return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::string line = step;
    line += ' ';
    line += std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    if (!detail.empty()) {
        line += ' ';
        for (const char c : detail) {
            if (c == '\\')
                line += "\\\\";
            else if (c == '\n')
                line += "\\n";
            else
                line += c;
        }
    }
    line += '\n';
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
}

}  // namespace trace
