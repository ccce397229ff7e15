#pragma once
// A new version of a file, written beside it under a temporary name and put in its place only when
// commit() succeeds; until then the file keeps its old bytes. A version that is not committed (a
// failed transfer or write, an exception, an early return) is removed when the object goes, so no
// temporary file is left behind on any path. Used for work.html and LIST.TXT alike.

#include "files/file_error.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace files {

class ReplacingFile {
public:
    // Creates the temporary file "<target>.XXXXXX" beside `target`. On failure, gives nothing and
    // sets `error`, which names the target.
    static std::optional<ReplacingFile> create(const std::string& target, FileError& error);

    ReplacingFile(ReplacingFile&& other) noexcept;
    ReplacingFile& operator=(ReplacingFile&&) = delete;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    // Appends bytes. Gives false after the first failure, which error() then explains.
    bool write(std::string_view bytes);

    // Gives the new version the permissions `mode`, closes it (where a file system may report a
    // write it could not complete) and renames it over the target. Gives false, with error() set,
    // when any step fails; the temporary file is then removed and the target is untouched.
    bool commit(mode_t mode);

    const std::optional<FileError>& error() const { return error_; }

private:
    ReplacingFile(std::string target, std::string tempPath, int fd);
    void fail(std::string_view action, int number);
    void discard();

    std::string target_;
    std::string tempPath_;  // empty once there is nothing left to remove
    int fd_ = -1;
    std::optional<FileError> error_;
};

// The permissions of a newly created file: 0666 less the umask.
mode_t newFilePermissions();

}  // namespace files
