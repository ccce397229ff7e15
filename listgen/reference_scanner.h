#pragma once
// The reference scanner: finds every double-quoted text of a page that ends in "." plus one of the
// five extension texts, and collects those texts in the order of their closing quotes. It works on
// raw bytes and knows nothing of HTML.

#include "listgen/reference_list.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The texts of the five extension boxes, in box order, as code-page-932 bytes.
using ExtensionTexts = std::array<std::string, 5>;

struct ScanResult {
    int count = 0;            // filled entries, at most referenceListCapacity
    bool overflowed = false;  // a reference beyond the list's capacity was found and not stored
};

// The pure core: fills `list` (already sized to referenceListCapacity, all entries empty) from
// `page` and gives the count.
ScanResult scanReferences(std::string_view page, const ExtensionTexts& extensions,
                          ReferenceList& list);

// Sets `into` to the `length` bytes of the page from `offset`; false when they cannot be read. It
// is only asked for bytes of chunks fed before the one being scanned, so the page's file can answer
// it while the chunk at hand is still on its way there.
using PageReadBack =
    std::function<bool(std::uint64_t offset, std::size_t length, std::string& into)>;

// One reference as the stream finds it: the page's bytes from `start` up to its closing quote. The
// first `earlier` of them lie in chunks fed before the one at hand, so only the page's file still
// has them; the rest, `inChunk`, lies in the chunk at hand.
struct FoundReference {
    std::uint64_t start = 0;
    std::uint64_t earlier = 0;
    std::string_view inChunk;

    std::uint64_t size() const { return earlier + inChunk.size(); }
};

// Takes each reference found, in the order of their closing quotes, at most referenceListCapacity
// of them. False when it could not take one: the scan then ends with no result.
using ReferenceSink = std::function<bool(const FoundReference&)>;

// The same scan over a page that arrives in chunks, so that a download can scan as it goes and
// leave only its last chunk for the end. Cutting the page anywhere gives the entries of
// scanReferences on the whole page. A reference may span any number of chunks; rather than keep
// every byte since the last double quote, the stream hands each reference on as where it starts
// in the page and the bytes of it in the chunk at hand, so it holds no more than a few bytes
// however long the page or the reference. The sink reads what lies before the chunk from the
// page's file, as much at a time as it likes.
class ReferenceStream {
public:
    // The extension texts are taken once, here.
    ReferenceStream(const ExtensionTexts& extensions, ReferenceSink sink);
    // Fills `list` from entry 0 on, reading the bytes of references in earlier chunks back whole
    // through `readBack`; `list` must outlive the stream.
    ReferenceStream(const ExtensionTexts& extensions, ReferenceList& list, PageReadBack readBack);

    // Scans the next bytes of the page. False once the sink has refused a reference: the entries
    // can no longer be complete, later chunks are ignored, and the caller may stop feeding.
    bool feed(std::string_view chunk);

    // After the page's last chunk: the count, or nothing when the sink refused a reference and the
    // page's entries cannot be told.
    [[nodiscard]] std::optional<ScanResult> finish() const;

private:
    bool windowMatches(std::int64_t position, std::string_view chunk) const;
    char byteAt(std::int64_t offset, std::string_view chunk) const;
    bool extract(std::int64_t position, std::string_view chunk);
    void keepTail(std::string_view chunk);

    std::uint32_t heads_[5] = {};
    int headCount_ = 0;
    ReferenceSink sink_;

    std::int64_t chunkStart_ = 0;           // the page offset of the chunk being fed
    std::int64_t previousQuote_ = -1;       // the last double quote seen; -1: none yet
    std::int64_t firstChecked_ = 5;         // the first position whose window is checked
    std::int64_t leftOutQuote_ = -1;        // the closing quote of the last extraction
    std::int64_t spanEnd_ = 0;              // positions below this have that quote in their window
    static constexpr int tailCapacity = 5;  // a window reads at most 5 bytes before its quote
    char tail_[tailCapacity] = {};          // the page's last bytes before the chunk being fed
    int tailLength_ = 0;

    int count_ = 0;
    bool overflowed_ = false;
    bool failed_ = false;
};
