// The scanner's results are those of a byte-by-byte walk: a five-byte window of the bytes read
// last, checked at each position against "." + extension + double quote, and refilled with the
// extracted text after each extraction. This core gives the same results without touching every
// byte:
//
// - A window can only match when its last byte, the byte just read, is a double quote, so only the
//   page's double quotes are candidates, and memchr finds them.
// - Every double quote is a candidate, so the nearest double quote before a candidate (where the
//   backward walk stops) is simply the previous candidate.
// - After an extraction that closed at `c` and opened after `start`, the window reads the collected
//   text file[start, c) followed by the bytes after `c`: the file's bytes with the closing quote
//   left out. A position p is checked once that text, grown to p, had 5 bytes before p's byte came,
//   that is from p = start + 6 on; up to c + 4 its window still spans the left-out quote.
// - Before the first extraction the window holds the file's own bytes, checked from position 5 on.
//
// Fed in chunks, the scan gives the same results, because nothing it decides depends on where a
// chunk ends:
//
// - Every offset it keeps (the previous double quote, the first checked position, the left-out
//   quote and the end of its span) is a page offset, not a chunk offset, and none is reset between
//   chunks; memchr only ever looks for the next double quote, which a cut cannot move.
// - A checked window reads at most the 5 bytes before its double quote. Those are in the chunk at
//   hand or among the page's last 5 bytes before it, which the stream keeps.
// - An entry is the bytes between the previous double quote and the closing one. The stream hands
//   it on as its page offset and the bytes of it in the chunk at hand; whatever of it lies in
//   earlier chunks is read from the page's file, which holds exactly the bytes fed, so the entry is
//   the page's own bytes wherever it was cut, and what the stream holds does not grow with the page
//   or the reference.
// - The list's end and a refused reference are both final, so the chunks after them change
//   nothing. A refused reference leaves a list that may lack an entry, and the stream then gives no
//   result at all rather than a short one.
//
// The one-call form is the stream given the whole page as one chunk, which never reads back.

#include "listgen/reference_scanner.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr char doubleQuote = '"';
constexpr std::size_t extensionLength = 3;  // the only length a five-byte window can match

}  // namespace

ScanResult scanReferences(std::string_view page, const ExtensionTexts& extensions,
                          ReferenceList& list)
{
    ReferenceStream stream(extensions, list,
                           [page](std::uint64_t offset, std::size_t length, std::string& into) {
                               into.assign(page.substr(offset, length));
                               return true;
                           });
    stream.feed(page);
    return stream.finish().value();
}

namespace {

// Each reference as entry 0, 1, ... of `list`, its earlier bytes read back whole.
ReferenceSink fillingList(ReferenceList& list, PageReadBack readBack)
{
    if (list.size() < static_cast<std::size_t>(referenceListCapacity))
        list.resize(referenceListCapacity);
    return [&list, readBack = std::move(readBack),
            next = std::size_t{0}](const FoundReference& reference) mutable {
        std::string& entry = list[next];
        if (reference.earlier > 0 &&
            (!readBack || !readBack(reference.start, reference.earlier, entry) ||
             entry.size() != reference.earlier)) {
            entry.clear();
            return false;
        }
        if (reference.earlier == 0)
            entry.assign(reference.inChunk);
        else
            entry.append(reference.inChunk);
        ++next;
        return true;
    };
}

}  // namespace

ReferenceStream::ReferenceStream(const ExtensionTexts& extensions, ReferenceList& list,
                                 PageReadBack readBack)
    : ReferenceStream(extensions, fillingList(list, std::move(readBack)))
{
}

ReferenceStream::ReferenceStream(const ExtensionTexts& extensions, ReferenceSink sink)
    : sink_(std::move(sink))
{
    // The first four bytes of each matchable "." + extension + double quote; the fifth, the double
    // quote, is the candidate byte itself.
    for (const std::string& text : extensions) {
        if (text.size() != extensionLength)
            continue;
        const char bytes[4] = {'.', text[0], text[1], text[2]};
        std::memcpy(&heads_[headCount_++], bytes, 4);
    }
}

bool ReferenceStream::feed(std::string_view chunk)
{
    if (failed_)
        return false;
    // With no pattern, or once the list is final, no later byte can change the entries.
    if (headCount_ == 0 || overflowed_ || chunk.empty())
        return true;

    const char* const data = chunk.data();
    const char* const end = data + chunk.size();
    for (const char* at = data; at != end; ++at) {
        at = static_cast<const char*>(
            std::memchr(at, doubleQuote, static_cast<std::size_t>(end - at)));
        if (at == nullptr)
            break;
        const std::int64_t position = chunkStart_ + (at - data);
        if (windowMatches(position, chunk)) {
            if (!extract(position, chunk))
                return !failed_;
        }
        previousQuote_ = position;
    }
    keepTail(chunk);
    chunkStart_ += static_cast<std::int64_t>(chunk.size());
    return true;
}

std::optional<ScanResult> ReferenceStream::finish() const
{
    if (failed_)
        return std::nullopt;
    return ScanResult{count_, overflowed_};
}

// Whether the window at the double quote `position` holds one of the patterns.
bool ReferenceStream::windowMatches(std::int64_t position, std::string_view chunk) const
{
    if (position < firstChecked_)
        return false;
    const std::int64_t inChunk = position - chunkStart_;
    std::uint32_t head;
    if (position >= spanEnd_ && inChunk >= 4) {
        // Most double quotes close no extension: the dot that every pattern starts with rules them
        // out before the window is compared.
        const char* const window = chunk.data() + inChunk - 4;
        if (*window != '.')
            return false;
        std::memcpy(&head, window, 4);
    } else {
        char bytes[4];
        int filled = 0;
        for (std::int64_t i = position - (position < spanEnd_ ? 5 : 4); i < position; ++i)
            if (i != leftOutQuote_)
                bytes[filled++] = byteAt(i, chunk);
        std::memcpy(&head, bytes, 4);
    }
    for (int i = 0; i < headCount_; ++i)
        if (heads_[i] == head)
            return true;
    return false;
}

char ReferenceStream::byteAt(std::int64_t offset, std::string_view chunk) const
{
    if (offset >= chunkStart_)
        return chunk[static_cast<std::size_t>(offset - chunkStart_)];
    return tail_[tailLength_ - (chunkStart_ - offset)];
}

// Gives whether the scan goes on: not once the list is final or the sink has refused a reference.
bool ReferenceStream::extract(std::int64_t position, std::string_view chunk)
{
    // With no double quote before it the pattern is no reference: it is dropped, and the window
    // goes on from every byte before the closing quote.
    std::int64_t start = 0;
    if (previousQuote_ >= 0) {
        if (count_ == referenceListCapacity) {
            overflowed_ = true;
            return false;
        }
        start = previousQuote_ + 1;
        FoundReference found;
        found.start = static_cast<std::uint64_t>(start);
        const auto inChunk = static_cast<std::size_t>(position - chunkStart_);
        if (start >= chunkStart_) {
            found.inChunk = chunk.substr(static_cast<std::size_t>(start - chunkStart_),
                                         static_cast<std::size_t>(position - start));
        } else {
            found.earlier = static_cast<std::uint64_t>(chunkStart_ - start);
            found.inChunk = chunk.substr(0, inChunk);
        }
        if (!sink_(found)) {
            failed_ = true;
            return false;
        }
        ++count_;
    }
    firstChecked_ = start + 6;
    leftOutQuote_ = position;
    spanEnd_ = position + 5;
    return true;
}

void ReferenceStream::keepTail(std::string_view chunk)
{
    const auto size = static_cast<int>(std::min<std::size_t>(chunk.size(), tailCapacity));
    const int kept = std::min(tailLength_, tailCapacity - size);
    std::memmove(tail_, tail_ + tailLength_ - kept, static_cast<std::size_t>(kept));
    std::memcpy(tail_ + kept, chunk.data() + chunk.size() - size, static_cast<std::size_t>(size));
    tailLength_ = kept + size;
}
