#include "listgen/list_writer.h"

#include "files/replacing_file.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

// Writes the list so that LIST.TXT is either the earlier file, untouched, or this run's complete
// list: the lines go to a temporary file beside it, which is then renamed over it. It does not
// decode, check or trim the entries; every byte goes out as the page had it.

namespace {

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

    // A list that is replaced keeps the mode its owner gave it.
    mode_t mode = files::newFilePermissions();
    struct stat existing {};
    if (stat(listFile.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else if (errno != ENOENT) {
        return files::FileError{"cannot read the state of", listFile, errno};
    }

    files::FileError createError;
    std::optional<files::ReplacingFile> file = files::ReplacingFile::create(listFile, createError);
    if (!file) {
        return createError;
    }
    if (!writeLines(*file, list, lineCount) ||
        !file->commit(mode, files::ReplacingFile::Replacement::Swapped)) {
        return file->error();
    }
    return std::nullopt;
}
