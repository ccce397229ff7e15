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

bool beginsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

std::string failureOf(const std::string& listFile, int error)
{
    return listFile + ": " + std::strerror(error);
}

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

std::string resolveReference(std::string_view entry, std::string_view baseAddress)
{
    if (beginsWith(entry, "http")) {
        return std::string(entry);
    }
    // Each prefix is tested once, in this order, on what the step before left.
    for (const std::string_view prefix : {"/", "./", "../"}) {
        if (beginsWith(entry, prefix)) {
            entry.remove_prefix(prefix.size());
        }
    }
    std::string resolved;
    resolved.reserve(baseAddress.size() + entry.size());
    resolved += baseAddress;
    resolved += entry;
    return resolved;
}

std::optional<std::string> writeList(ReferenceList& list, int count, std::string_view baseAddress,
                                     const std::string& listFile)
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
            return failureOf(listFile, refusal);
        }
        mode = existing.st_mode & 07777;
    } else if (errno != ENOENT) {
        return failureOf(listFile, errno);
    }

    files::FileError createError;
    std::optional<files::ReplacingFile> file = files::ReplacingFile::create(listFile, createError);
    if (!file) {
        return failureOf(listFile, createError.number);
    }
    if (!writeLines(*file, list, lineCount) || !file->commit(mode)) {
        return failureOf(listFile, file->error()->number);
    }
    return std::nullopt;
}
