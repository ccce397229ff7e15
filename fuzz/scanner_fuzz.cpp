// Holds the fast scanner core, whole and as a stream fed in chunks, to the literal walk on
// arbitrary pages and box texts, aborting on the first difference in the entries, the count or the
// overflow flag; and the list a run writes as the page arrives (the stream's references copied
// from the page through a buffer of a few bytes) to the walk's entries resolved and written one
// per line, byte for byte.
//
// Input: five header bytes, each choosing the length of one box text (mostly 3, the only length
// that can match; also 0, 1, 2 and 4), then the box texts' bytes one after another, then the page.
// The stream's chunk sizes come from a hash of the whole input, so every input, the seeds
// included, also gives one way to cut its page, and a new input a new way.

#include "listgen/list_writer.h"
#include "listgen/reference_resolver.h"
#include "listgen/reference_scanner.h"
#include "tests/support/scan_oracle.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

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

constexpr std::string_view base = "http://h/d/";

// The run's list for the page cut as `seed` says, through a buffer of 1 to 16 bytes; the bytes of
// LIST.TXT, or nothing when no reference was found.
std::string streamedList(std::string_view page, const ExtensionTexts& boxes, std::uint64_t seed)
{
    // One scratch folder for the whole run, removed when the fuzzer exits; the fuzzer's own files
    // stay where it was started.
    static char folder[] = "/tmp/scanner-fuzz-XXXXXX";
    static const std::string listFile = [] {
        if (::mkdtemp(folder) == nullptr)
            fail("list", "no scratch folder", 0);
        std::atexit([] {
            ::unlink((std::string(folder) + "/LIST.TXT").c_str());
            ::rmdir(folder);
        });
        return std::string(folder) + "/LIST.TXT";
    }();
    ListWriter list(listFile, 1 + seed % 16);
    list.setBaseAddress(std::string(base));
    std::size_t fed = 0;
    const PageBytes readPage = [&](std::uint64_t offset, std::size_t length, char* into) {
        if (offset > fed || length > fed - offset)
            fail("list", "read past the bytes fed", offset);
        page.copy(into, length, static_cast<std::size_t>(offset));
        return true;
    };
    ReferenceStream stream(boxes, [&](const FoundReference& reference) {
        return list.writeLine(reference, readPage);
    });
    ChunkSizes sizes(seed >> 4);
    while (fed < page.size()) {
        const std::size_t size = std::min(sizes.next(), page.size() - fed);
        if (!stream.feed(page.substr(fed, size)))
            fail("list", "chunk refused", fed);
        fed += size;
    }
    const std::optional<ScanResult> result = stream.finish();
    if (!result || list.lines() != result->count)
        fail("list", "line count", 0);
    if (result->count == 0)
        return {};
    if (list.commit())
        fail("list", "commit", 0);
    files::releaseReplacedVersions();
    std::ifstream written(listFile, std::ios::binary);
    return {std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>()};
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
    std::string lines;
    for (std::size_t i = 0; i < static_cast<std::size_t>(walk.count); ++i)
        lines += resolveReference(walked[i], base) + "\n";
    if (const std::string written = streamedList(page, boxes, fnv1a(input) * 31 + 7);
        written != lines) {
        std::fprintf(stderr, "streamed [%s]\nwalked   [%s]\n", written.c_str(), lines.c_str());
        fail("list", "bytes", 0);
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(walk.count); ++i)
        walked[i].clear();
    return 0;
}
