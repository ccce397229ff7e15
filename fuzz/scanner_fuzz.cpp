// Holds the fast scanner core, whole and as a stream fed in chunks, to the literal walk on
// arbitrary pages and box texts, aborting on the first difference in the entries, the count or the
// overflow flag.
//
// Input: five header bytes, each choosing the length of one box text (mostly 3, the only length
// that can match; also 0, 1, 2 and 4), then the box texts' bytes one after another, then the page.
// The stream's chunk sizes come from a hash of the whole input, so every input, the seeds
// included, also gives one way to cut its page, and a new input a new way.

#include "listgen/reference_scanner.h"
#include "tests/support/scan_oracle.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t boxLengths[8] = {3, 3, 3, 3, 0, 1, 2, 4};

[[noreturn]] void fail(const char* form, const char* what, std::size_t index)
{
    std::fprintf(stderr, "scanner_fuzz: %s and walk differ: %s (%zu)\n", form, what, index);
    std::abort();
}

std::uint64_t fnv1a(std::string_view bytes)
{
    std::uint64_t hash = 14695981039346656037u;
    for (const unsigned char byte : bytes)
        hash = (hash ^ byte) * 1099511628211u;
    return hash;
}

// Chunk sizes from 0 (an empty chunk) to 64 bytes, mostly small: a cut anywhere in or around a
// five-byte window or a short reference.
class ChunkSizes {
public:
    explicit ChunkSizes(std::uint64_t seed) : state_(seed) {}

    std::size_t next()
    {
        // splitmix64
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        z ^= z >> 31;
        const unsigned limit = 1u << (z % 7);
        return static_cast<std::size_t>((z >> 8) % (limit + 1));
    }

private:
    std::uint64_t state_;
};

ScanResult streamInChunks(std::string_view page, const ExtensionTexts& boxes, ReferenceList& list,
                          std::uint64_t seed)
{
    std::size_t fed = 0;  // the bytes of the chunks before the one at hand
    ReferenceStream stream(boxes, list,
                           [&](std::uint64_t offset, std::size_t length, std::string& into) {
                               // The page's file may not hold the chunk at hand yet.
                               if (offset > fed || length > fed - offset)
                                   fail("stream", "read-back past the bytes fed", offset);
                               into.assign(page.substr(static_cast<std::size_t>(offset), length));
                               return true;
                           });
    ChunkSizes sizes(seed);
    while (fed < page.size()) {
        const std::size_t size = std::min(sizes.next(), page.size() - fed);
        if (!stream.feed(page.substr(fed, size)))
            fail("stream", "chunk refused", fed);
        fed += size;
    }
    const std::optional<ScanResult> result = stream.finish();
    if (!result)
        fail("stream", "no result", 0);
    return *result;
}

// Both write only below their count; the entry after it shows one written a step too far. The
// entries the input filled are emptied again for the next input.
void compare(const char* form, const ScanResult& fast, ReferenceList& fastList,
             const ScanResult& walk, const ReferenceList& walkedList)
{
    if (fast.count != walk.count)
        fail(form, "count", static_cast<std::size_t>(walk.count));
    if (fast.overflowed != walk.overflowed)
        fail(form, "overflow", 0);
    if (fastList.size() != walkedList.size())
        fail(form, "list size", fastList.size());
    const std::size_t filled = static_cast<std::size_t>(fast.count);
    for (std::size_t i = 0; i < filled; ++i)
        if (fastList[i] != walkedList[i])
            fail(form, "entry", i);
    if (filled < fastList.size() && !(fastList[filled].empty() && walkedList[filled].empty()))
        fail(form, "entry after the count", filled);
    for (std::size_t i = 0; i < filled; ++i)
        fastList[i].clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.size() < 5)
        return 0;
    ExtensionTexts boxes;
    std::size_t next = 5;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const std::size_t length = boxLengths[static_cast<unsigned char>(input[i]) & 7];
        boxes[i] = std::string(input.substr(next, length));
        next += boxes[i].size();
    }
    const std::string_view page = input.substr(next);

    // Kept from input to input (a fresh list of 10001 strings per input would cost more than the
    // scan).
    static ReferenceList fast(referenceListCapacity);
    static ReferenceList streamed(referenceListCapacity);
    static ReferenceList walked(referenceListCapacity);
    const ScanResult walk = scanReferencesByWalk(page, boxes, walked);
    compare("core", scanReferences(page, boxes, fast), fast, walk, walked);
    compare("stream", streamInChunks(page, boxes, streamed, fnv1a(input)), streamed, walk, walked);
    for (std::size_t i = 0; i < static_cast<std::size_t>(walk.count); ++i)
        walked[i].clear();
    return 0;
}
