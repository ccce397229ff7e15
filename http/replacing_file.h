#pragma once
// A new version of a file, written beside it under a temporary name and put in its place only when
// commit() succeeds; until then the file keeps its old bytes. A version that is not committed (a
// failed transfer, an exception, an early return) is removed when the object goes, so no temporary
// file is left behind on any path.

#include <optional>
#include <string>
#include <string_view>

namespace FB::detail {

class ReplacingFile {
public:
    // Creates the temporary file "<name>.XXXXXX" in the directory of `target`. On failure, gives
    // nothing and sets `error` to a reason naming the file.
    static std::optional<ReplacingFile> create(std::string_view target, std::string& error);

    ReplacingFile(ReplacingFile&& other) noexcept;
    ReplacingFile& operator=(ReplacingFile&&) = delete;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    // Appends bytes. Gives false after the first failure, which error() then explains.
    bool write(const char* data, size_t size);

    // Gives the new version the permissions of a newly created file (0666 less the umask), closes
    // it and renames it over the target. Gives false, with error() set, when any step fails; the
    // temporary file is then removed and the target is untouched.
    bool commit();

    const std::string& error() const { return error_; }

private:
    ReplacingFile(std::string target, std::string tempPath, int fd);
    void fail(std::string_view what, const std::string& path, int errorNumber);
    void discard();

    std::string target_;
    std::string tempPath_;  // empty once there is nothing left to remove
    int fd_ = -1;
    std::string error_;
};

}  // namespace FB::detail
