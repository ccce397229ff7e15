// Holds the fast scanner core to the literal walk on arbitrary pages and box texts, aborting on
// the first difference in the entries, the count or the overflow flag.
//
// Input: five header bytes, each choosing the length of one box text (mostly 3, the only length
// that can match; also 0, 1, 2 and 4), then the box texts' bytes one after another, then the page.

#include "listgen/reference_scanner.h"
#include "tests/support/scan_oracle.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::size_t boxLengths[8] = {3, 3, 3, 3, 0, 1, 2, 4};

void fail(const char* what, std::size_t index)
{
    std::fprintf(stderr, "scanner_fuzz: core and walk differ: %s (%zu)\n", what, index);
    std::abort();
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
    // scan); the entries an input filled are emptied again below.
    static ReferenceList fast(referenceListCapacity);
    static ReferenceList walked(referenceListCapacity);
    const ScanResult core = scanReferences(page, boxes, fast);
    const ScanResult walk = scanReferencesByWalk(page, boxes, walked);
    if (core.count != walk.count)
        fail("count", static_cast<std::size_t>(walk.count));
    if (core.overflowed != walk.overflowed)
        fail("overflow", 0);
    if (fast.size() != walked.size())
        fail("list size", fast.size());
    // Both write only below their count; the entry after it shows one written a step too far.
    const std::size_t filled = static_cast<std::size_t>(core.count);
    for (std::size_t i = 0; i < filled; ++i)
        if (fast[i] != walked[i])
            fail("entry", i);
    if (filled < fast.size() && !(fast[filled].empty() && walked[filled].empty()))
        fail("entry after the count", filled);
    for (std::size_t i = 0; i < filled; ++i) {
        fast[i].clear();
        walked[i].clear();
    }
    return 0;
}
