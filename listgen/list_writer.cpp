/*
 * Turns references into lines of addresses and gathers them in one buffer that is flushed to a
 * replacement file. The file and buffer are made by the first line, or by commit when there was
 * none. The first list failure is kept, drops both, and turns later writes into no-ops until
 * commit reports it. A page that cannot be read is told apart from this by a false return. The
 * base address must be set before the first line, since lines are written out as they come.
 */
#include "listgen/list_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

// A buffer of zero bytes would make every piece zero bytes long, and the copy loops would never
// end; hence at least 1.
ListWriter::ListWriter(std::string listFile, std::size_t bufferSize)
    : listFile_(std::move(listFile)), bufferSize_(std::max<std::size_t>(bufferSize, 1))
{
}

void ListWriter::writeLine(std::string_view entry)
{
    writeLine(FoundReference{0, 0, entry}, PageBytes());
}

// Part of the reference may lie in earlier chunks (reference.earlier bytes, read back from the
// page) and the rest in inChunk. For "../a.html" with ".." earlier, three bytes are dropped:
// nothing is copied from the page, one byte is dropped from the chunk, and "a.html" follows the
// base.
bool ListWriter::writeLine(const FoundReference& reference, const PageBytes& fromPage)
{
    if (failure_)
        return true;
    // The line is decided by the reference's first bytes, whichever chunk holds them.
    char head[resolutionHeadLength];
    const auto headLength =
        static_cast<std::size_t>(std::min<std::uint64_t>(reference.size(), resolutionHeadLength));
    const auto headEarlier =
        static_cast<std::size_t>(std::min<std::uint64_t>(reference.earlier, headLength));
    if (headEarlier > 0 && (!fromPage || !fromPage(reference.start, headEarlier, head)))
        return false;
    std::memcpy(head + headEarlier, reference.inChunk.data(), headLength - headEarlier);
    const Resolution resolution = resolutionOf(std::string_view(head, headLength));

    // True although nothing was written: the failure is the list's, not the page's.
    if (!file_ && !start())
        return true;
    if (resolution.baseInFront)
        put(baseAddress_);
    // Only the earlier bytes beyond the dropped prefix are copied: with five earlier and three
    // dropped, two are read, from start + 3.
    if (reference.earlier > resolution.dropped &&
        !copyFromPage(reference.start + resolution.dropped, reference.earlier - resolution.dropped,
                      fromPage))
        return false;
    const auto droppedInChunk = static_cast<std::size_t>(
        resolution.dropped > reference.earlier ? resolution.dropped - reference.earlier : 0);
    put(reference.inChunk.substr(droppedInChunk));
    put("\n");
    ++lines_;
    return true;
}

bool ListWriter::start()
{
    failures::FileError error;
    std::optional<files::ReplacingFile> created = files::ReplacingFile::create(listFile_, error);
    if (!created) {
        failWith(error);
        return false;
    }
    file_.emplace(std::move(*created));
    // A request to give way that came before the file existed takes effect here.
    if (givesWay_)
        file_->giveWayToOtherWrites();
    buffer_ = std::make_unique<char[]>(bufferSize_);
    return true;
}

void ListWriter::giveWayToThePage()
{
    givesWay_ = true;
    if (file_)
        file_->giveWayToOtherWrites();
}

// Flushes only when the buffer is full and more bytes wait. With a 4-byte buffer holding 3, "abc"
// goes in as "a", a flush, then "bc".
void ListWriter::put(std::string_view bytes)
{
    while (!failure_ && !bytes.empty()) {
        if (buffered_ == bufferSize_ && !flush())
            return;
        const std::size_t piece = std::min(bytes.size(), bufferSize_ - buffered_);
        std::memcpy(buffer_.get() + buffered_, bytes.data(), piece);
        buffered_ += piece;
        bytes.remove_prefix(piece);
    }
}

// The page's bytes go through the buffer a piece at a time; a list that fails meanwhile stops the
// copy, a page that cannot be read stops it with false.
bool ListWriter::copyFromPage(std::uint64_t offset, std::uint64_t length, const PageBytes& fromPage)
{
    if (!fromPage)
        return false;
    while (!failure_ && length > 0) {
        if (buffered_ == bufferSize_ && !flush())
            return true;
        const auto piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, bufferSize_ - buffered_));
        if (!fromPage(offset, piece, buffer_.get() + buffered_))
            return false;
        buffered_ += piece;
        offset += piece;
        length -= piece;
    }
    return true;
}

bool ListWriter::flush()
{
    if (failure_)
        return false;
    const bool written = file_->write(std::string_view(buffer_.get(), buffered_));
    buffered_ = 0;
    if (!written)
        failWith(*file_->error());
    return written;
}

void ListWriter::failWith(const failures::FileError& error)
{
    // Copied before file_ is reset, because the error passed in may belong to that very file.
    failure_ = error;
    // What was written is of no use any more; its blocks go at once, for the page's sake.
    file_.reset();
    buffer_.reset();
    buffered_ = 0;
}

bool ListWriter::lackedSpace() const
{
    // A version that gave way to the page learns of it only at its next write: its own error
    // counts as well.
    const std::optional<failures::FileError>& failure =
        failure_ || !file_ ? failure_ : file_->error();
    // A used-up disk quota counts as lack of space, like a full disk.
    return failure && (failure->number == ENOSPC || failure->number == EDQUOT);
}

std::optional<failures::FileError> ListWriter::commit()
{
    if (failure_)
        return failure_;
    // With no line written, the new version is made here, so committing then gives an empty list.
    if (!file_ && !start())
        return failure_;
    if (!flush())
        return failure_;
    // A list that is replaced keeps the mode its owner gave it.
    mode_t mode = files::newFilePermissions();
    struct stat existing {};
    if (::stat(listFile_.c_str(), &existing) == 0) {
        // Keeps the permission, set-id and sticky bits and leaves out the file type; a list that
        // does not exist yet gets the new-file mode.
        mode = existing.st_mode & 07777;
    } else if (errno != ENOENT) {
        failWith(failures::FileError{"cannot read the state of", listFile_, errno});
        return failure_;
    }
    if (!file_->commit(mode, files::ReplacingFile::Replacement::Swapped)) {
        failWith(*file_->error());
        return failure_;
    }
    return std::nullopt;
}

std::optional<failures::FileError>
writeList(ReferenceList& list, int count, std::string_view baseAddress, const std::string& listFile)
{
    // A negative count becomes 0, and one beyond the list is cut to its size.
    const std::size_t lineCount =
        std::min(static_cast<std::size_t>(std::max(count, 0)), list.size());
    ListWriter writer(listFile);
    writer.setBaseAddress(std::string(baseAddress));
    for (std::size_t i = 0; i < lineCount; ++i) {
        // Takes the entry as collected, since writeLine resolves it itself. Entries are resolved
        // in place even after a write failure, which commit returns.
        writer.writeLine(list[i]);
        list[i] = resolveReference(list[i], baseAddress);
    }
    return writer.commit();
}
