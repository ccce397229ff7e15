#pragma once
// An internal timing trace of a run's steps, for the benchmarks; nothing a user sees. It is off
// unless the environment variable TOVANEL_TRACE_FILE names a file when the first step is traced;
// then every runStep appends one line "<step> <CLOCK_MONOTONIC nanoseconds>\n" to that file
// with a single write(2), or "<step> <nanoseconds> <detail>\n" when a detail is given, with each
// backslash in it written as "\\" and each line break as "\n". Off, a call costs one test of a
// flag. Failures to open or write the file are ignored: the trace never changes what a run does.

#include <string_view>

namespace trace {

void runStep(const char* step, std::string_view detail = {});

}  // namespace trace
