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

// Sets `into` to the `length` bytes of the page from `offset`; false when they cannot be read. It is
// only asked for bytes of chunks fed before the one being scanned, so the page's file can answer it
// while the chunk at hand is still on its way there.
using PageReadBack =
    std::function<bool(std::uint64_t offset, std::size_t length, std::string& into)>;

// The same scan over a page that arrives in chunks, so that a download can scan as it goes and
// leave only its last chunk for the end. Cutting the page anywhere gives the entries of
// scanReferences on the whole page. A reference may span any number of chunks; rather than keep
// every byte since the last double quote, the stream asks for the bytes of earlier chunks back
// when a reference closes, so it holds no more than a few bytes however long the page.
class ReferenceStream {
public:
    // The extension texts are taken once, here; `list` is filled from entry 0 on and must outlive
    // the stream.
    ReferenceStream(const ExtensionTexts& extensions, ReferenceList& list, PageReadBack readBack);

    // Scans the next bytes of the page. False once a read-back has failed: the entries can no
    // longer be complete, later chunks are ignored, and the caller may stop feeding.
    bool feed(std::string_view chunk);

    // After the page's last chunk: the count, or nothing when a read-back failed and the page's
    // entries cannot be told.
    [[nodiscard]] std::optional<ScanResult> finish() const;

private:
    bool windowMatches(std::int64_t position, std::string_view chunk) const;
    char byteAt(std::int64_t offset, std::string_view chunk) const;
    bool extract(std::int64_t position, std::string_view chunk);
    void keepTail(std::string_view chunk);

    std::uint32_t heads_[5] = {};
    int headCount_ = 0;
    ReferenceList& list_;
    PageReadBack readBack_;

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
