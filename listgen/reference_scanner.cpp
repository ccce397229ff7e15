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
//   text file[start, c) followed by the bytes after `c`: the file's bytes with the closing quote left
//   out. A position p is checked once that text, grown to p, had 5 bytes before p's byte came, that
//   is from p = start + 6 on; up to c + 4 its window still spans the left-out quote.
// - Before the first extraction the window holds the file's own bytes, checked from position 5 on.

#include "listgen/reference_scanner.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr char doubleQuote = '"';
constexpr std::size_t extensionLength = 3;  // the only length a five-byte window can match

// The first four bytes of each matchable "." + extension + double quote; the fifth, the double
// quote, is the candidate byte itself.
class PatternHeads {
public:
    explicit PatternHeads(const ExtensionTexts& extensions)
    {
        for (const std::string& text : extensions) {
            if (text.size() != extensionLength)
                continue;
            const char bytes[4] = {'.', text[0], text[1], text[2]};
            std::memcpy(&heads_[size_++], bytes, 4);
        }
    }

    bool empty() const { return size_ == 0; }

    bool contains(std::uint32_t head) const
    {
        for (int i = 0; i < size_; ++i)
            if (heads_[i] == head)
                return true;
        return false;
    }

private:
    std::uint32_t heads_[5] = {};
    int size_ = 0;
};

}  // namespace

ScanResult scanReferences(std::string_view page, const ExtensionTexts& extensions,
                          ReferenceList& list)
{
    ScanResult result;
    if (list.size() < static_cast<std::size_t>(referenceListCapacity))
        list.resize(referenceListCapacity);

    const PatternHeads patterns(extensions);
    if (patterns.empty())
        return result;

    const char* const data = page.data();
    const char* const end = data + page.size();

    std::ptrdiff_t previousQuote = -1;  // the last double quote before the candidate; -1: none
    std::ptrdiff_t firstChecked = 5;    // the first position whose window is checked
    std::ptrdiff_t leftOutQuote =
        -1;                      // the closing quote of the last extraction, not in the window
    std::ptrdiff_t spanEnd = 0;  // positions below this have the left-out quote in their window

    // Whether the window at the double quote `position` holds one of the patterns.
    auto windowMatches = [&](std::ptrdiff_t position) {
        if (position < firstChecked)
            return false;
        std::uint32_t head;
        if (position >= spanEnd) {
            // Most double quotes close no extension: the dot that every pattern starts with rules
            // them out before the window is compared.
            if (data[position - 4] != '.')
                return false;
            std::memcpy(&head, data + position - 4, 4);
        } else {
            char bytes[4];
            int filled = 0;
            for (std::ptrdiff_t i = position - 5; i < position; ++i)
                if (i != leftOutQuote)
                    bytes[filled++] = data[i];
            std::memcpy(&head, bytes, 4);
        }
        return patterns.contains(head);
    };

    for (const char* at = data; at != end; ++at) {
        at = static_cast<const char*>(
            std::memchr(at, doubleQuote, static_cast<std::size_t>(end - at)));
        if (at == nullptr)
            break;
        const std::ptrdiff_t position = at - data;

        if (windowMatches(position)) {
            // With no double quote before it the pattern is no reference: it is dropped, and the
            // window goes on from every byte before the closing quote.
            std::ptrdiff_t start = 0;
            if (previousQuote >= 0) {
                if (result.count == referenceListCapacity) {
                    // Nothing after the first reference that finds no room changes the list.
                    result.overflowed = true;
                    return result;
                }
                start = previousQuote + 1;
                list[static_cast<std::size_t>(result.count++)].assign(
                    data + start, static_cast<std::size_t>(position - start));
            }
            firstChecked = start + 6;
            leftOutQuote = position;
            spanEnd = position + 5;
        }
        previousQuote = position;
    }
    return result;
}
