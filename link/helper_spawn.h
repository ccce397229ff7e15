#pragma once
// Starting the download helper: a program of its own, at a fixed place relative to the program's
// file (the installed layout and the build tree alike), never found through a search path. It gets
// /dev/null on 0-2, its end of the control socket as descriptor 3 and no other descriptor (the
// program holds some it inherited without close-on-exec), the signals' default actions and an
// empty signal mask, its own process group (a terminal's Ctrl+C reaches the program, which decides
// what the run does) and only the environment it is given. Its first argument is the program's
// process id: it asks to be killed when the program's thread that spawned it goes, and ends at once
// when that process is already gone.

#include <fcntl.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "failures/file_error.h"
#include "link/helper_channel.h"

namespace download_helper {

// The descriptor the helper finds its control socket on.
constexpr int controlDescriptor = 3;

// Why a helper could not be found or started, in numbers: the file or the call that failed and
// its errno, for failures::systemDetail (the system's words in the user's language) or
// failures::describe (a developer's).
using SpawnError = failures::FileError;

// A helper's file: `name` in the folder open as `folder` (AT_FDCWD: the usual lookup of `name`),
// and `path`, the file as a person is told of it and the helper's argv[0].
struct HelperFile {
    int folder = AT_FDCWD;
    std::string name;
    std::string path;
};

// `relative` beside the program's own file (/proc/self/exe), in the folder found once as the
// program started: a mount namespace or root a thread enters later does not change where the
// helper is found. The helper then starts with that folder as its working directory.
std::optional<HelperFile> besideProgram(const std::string& relative, SpawnError& error);

struct SpawnedHelper {
    pid_t pid = -1;
    Channel channel;  // the program's end
};

// Starts `helper` with `environment` ("NAME=value" each) and nothing else; nothing and `error` set
// when it cannot be started. Call it from the thread whose end should end the helper.
std::optional<SpawnedHelper> spawnHelper(const HelperFile& helper,
                                         const std::vector<std::string>& environment,
                                         SpawnError& error);
// The same for the file at `path`.
std::optional<SpawnedHelper> spawnHelper(const std::string& path,
                                         const std::vector<std::string>& environment,
                                         SpawnError& error);

// Kills the helper (SIGKILL) if it still runs and reaps it, so no zombie is left.
void endHelper(pid_t pid);

// Reaps a helper that has ended or is ending of its own accord; its wait status, or nothing when it
// has not ended within `timeoutMs`.
std::optional<int> reapHelper(pid_t pid, int timeoutMs);

}  // namespace download_helper
