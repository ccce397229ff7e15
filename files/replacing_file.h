#pragma once
// A new version of a file, written beside it and put in its place only when commit() succeeds;
// until then the file keeps its old bytes. Used for work.html and LIST.TXT alike.
//
// The new version is an unnamed file in the target's folder (O_TMPFILE): if the program is
// stopped, signalled or killed before the commit, nothing is left behind. At commit it is linked
// in under a hidden name and renamed over the target. Where the file system refuses unnamed files,
// the hidden name is used from the start and removed on every path that does not commit (a failed
// transfer or write, an early return, a stop): only SIGKILL or a crash can leave it.
//
// A target that exists and has no write bit, or that access() refuses, is not replaced: its
// owner made it read-only. The mode bits count even for a user access() lets through (root).

#include "files/file_error.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace files {

class ReplacingFile {
public:
    // Starts a new version of `target`. On failure (a protected target, a folder that cannot take
    // the file), gives nothing and sets `error`, which names the target.
    static std::optional<ReplacingFile> create(const std::string& target, FileError& error);

    ReplacingFile(ReplacingFile&& other) noexcept;
    ReplacingFile& operator=(ReplacingFile&&) = delete;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    // Appends bytes. Gives false after the first failure, which error() then explains.
    bool write(std::string_view bytes);

    // How the new version takes the target's place. A rename over an existing file makes some
    // file systems (ext4) write the new version out first, so that a power cut cannot leave an
    // empty file, a wait that grows with the file (the benchmarks measure it). Swapping the two
    // names and removing the earlier version skips that wait, for files that a run makes again
    // (the page and the list); either way nothing is forced to disk and a reader sees one whole
    // version.
    enum class Replacement { WrittenOutFirst, Swapped };

    // Gives the new version the permissions `mode` and puts it in the target's place. Gives false,
    // with error() set, when any step fails; the new version is then gone and the target is
    // untouched.
    bool commit(mode_t mode, Replacement replacement = Replacement::WrittenOutFirst);

    const std::optional<FileError>& error() const { return error_; }

    // The new version while it is being written, open for reading too; -1 once it is gone.
    int descriptor() const { return fd_; }

private:
    ReplacingFile(std::string target, std::string directory, std::string hiddenPath, int fd);
    void fail(std::string_view action, int number);
    void discard();
    bool linkUnderHiddenName();
    bool swapWithTarget();

    std::string target_;
    std::string directory_;
    std::string hiddenPath_;  // the new version's name, while it has one and is not the target
    int fd_ = -1;
    bool committed_ = false;
    std::optional<FileError> error_;
};

// Frees the earlier versions that swapped commits replaced, whose blocks are kept until now so that
// the commit need not wait for them.
void releaseReplacedVersions();

// The permissions of a newly created file: 0666 less the umask.
mode_t newFilePermissions();

namespace internal {
// Tests only: makes every new version use a hidden name from the start, as on a file system that
// refuses unnamed files.
void forceNamedTemporaryFiles(bool force);
}  // namespace internal

}  // namespace files
