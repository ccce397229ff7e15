#include "listgen/list_writer.h"

#include "files/replacing_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Writes the list so that LIST.TXT is either the earlier file, untouched, or this run's complete
// list: the lines go to a temporary file beside it, which is then renamed over it. It does not
// decode, check or trim the entries; every byte goes out as the page had it.

namespace {

// Why an existing list file may not be replaced, or 0 when it may (or does not exist). The
// file's own permission bits count even for a user whom access() lets through (root): a list
// that its owner made read-only stays as it is.
int refusalToReplace(const std::string& listFile, const struct stat& existing)
{
    if (access(listFile.c_str(), W_OK) != 0) {
        return errno;
    }
    if (!S_ISDIR(existing.st_mode) && (existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return EACCES;
    }
    return 0;
}

// Writes the entries as lines through a buffer of large blocks (a longer line makes a block of
// its own). Gives false on failure, which the file's error() explains.
bool writeLines(files::ReplacingFile& file, const ReferenceList& list, std::size_t count)
{
    constexpr std::size_t blockSize = 1 << 20;
    std::string block;
    block.reserve(blockSize);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& line = list[i];
        if (block.size() + line.size() + 1 > blockSize && !block.empty()) {
            if (!file.write(block)) {
                return false;
            }
            block.clear();
        }
        block += line;
        block.push_back('\n');
    }
    return file.write(block);
}

}  // namespace

std::optional<files::FileError> writeList(ReferenceList& list, int count,
                                          std::string_view baseAddress, const std::string& listFile)
{
    const std::size_t lineCount =
        std::min(static_cast<std::size_t>(std::max(count, 0)), list.size());
    for (std::size_t i = 0; i < lineCount; ++i) {
        list[i] = resolveReference(list[i], baseAddress);
    }

    mode_t mode = files::newFilePermissions();
    struct stat existing {};
    if (stat(listFile.c_str(), &existing) == 0) {
        if (const int refusal = refusalToReplace(listFile, existing)) {
            return files::FileError{"cannot replace", listFile, refusal, refusal == EACCES};
        }
        mode = existing.st_mode & 07777;
    } else if (errno != ENOENT) {
        return files::FileError{"cannot read the state of", listFile, errno};
    }

    files::FileError createError;
    std::optional<files::ReplacingFile> file = files::ReplacingFile::create(listFile, createError);
    if (!file) {
        return createError;
    }
    if (!writeLines(*file, list, lineCount) || !file->commit(mode)) {
        return file->error();
    }
    return std::nullopt;
}
