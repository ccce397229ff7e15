#pragma once
// A new version of a file, written beside it and put in its place only when commit() succeeds;
// until then the file keeps its old bytes. Used for work.html and LIST.TXT alike.
//
// The new version is an unnamed file in the target's folder (O_TMPFILE): if the program is
// stopped, signalled or killed before the commit, nothing is left behind. At commit it is linked
// in under a hidden name and renamed over the target. Where the file system refuses unnamed files,
// the hidden name is used from the start and removed on every path that does not commit (a failed
// transfer or write, an early return, a stop) and when the process exits without unwinding (the
// toolkit's exit(1) when the display goes away, a quick_exit): only SIGKILL or a crash can leave
// it.
//
// A file system that keeps no permission bits (vfat, exfat, many FUSE mounts) refuses to set them;
// there the new version keeps the mode the file system gives it and the commit goes on.
//
// A write that finds the disk full first frees what the program holds only for speed or can make
// again (the earlier versions that swapped commits keep, new versions that give way), then tries
// once more.
//
// A target that exists and has no write bit, or that access() refuses, is not replaced: its
// owner made it read-only. The mode bits count even for a user access() lets through (root).

#include "failures/file_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace files {

class ReplacingFile {
public:
    // Starts a new version of `target`. On failure (a protected target, a folder that cannot take
    // the file), gives nothing and sets `error`, which names the target.
    static std::optional<ReplacingFile> create(const std::string& target,
                                               failures::FileError& error);

    ReplacingFile(ReplacingFile&& other) noexcept;
    ReplacingFile& operator=(ReplacingFile&&) = delete;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    // Appends bytes. Gives false after the first failure, which error() then explains.
    bool write(std::string_view bytes);

    // A write into descriptor() failed with `number` (the page's download writes it itself, in the
    // download helper's process, and tells of the failure a moment later). Gives true when that
    // was for want of space and room was made, now or since this version was made or last told
    // of such a failure (a version that gave way may have freed its blocks between the failed
    // write and this call), so the write may be tried once more; otherwise keeps the failure,
    // which error() then explains, and gives false.
    bool writeFailed(int number);

    // Marks this new version as one that can be made again later: when a write to another new
    // version finds no space left, this one is taken away to free its blocks, and error() then
    // says the disk was full.
    void giveWayToOtherWrites();
    // Takes this new version away to free its blocks for a write short of space elsewhere.
    void giveUpForSpace();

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

    const std::optional<failures::FileError>& error() const { return error_; }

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
    std::optional<failures::FileError> error_;
    bool givesWay_ = false;
    // How often the program had let go of a file's blocks when this version last looked.
    std::uint64_t spaceReturnsSeen_ = 0;
};

// Frees the earlier versions that swapped commits replaced, whose blocks are kept until now so that
// the commit need not wait for them. Gives whether there were any.
bool releaseReplacedVersions();

// The permissions of a newly created file: 0666 less the umask.
mode_t newFilePermissions();

namespace internal {
// Tests only: makes every new version use a hidden name from the start, as on a file system that
// refuses unnamed files. The built program does the same when its environment holds
// TOVANEL_INTERNAL_NAMED_TEMPORARY_FILES=1, for the tests that run it whole.
void forceNamedTemporaryFiles(bool force);
// Tests only: makes setting a new version's permissions fail with `number` (0: really set them),
// as a file system without permission bits does.
void failPermissionChangesWith(int number);
}  // namespace internal

}  // namespace files
