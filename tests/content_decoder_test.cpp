// The content decoder on bodies made by the real encoders: whole, cut short, followed by other
// bytes, mislabelled, stacked, in several members or frames, fed whole and in small pieces.

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "helper/content_decoder.h"
#include "tests/support/coded_bodies.h"

namespace {

using download::engine::Coding;
using download::engine::ContentDecoder;
using download::engine::parseContentEncoding;
using Status = ContentDecoder::Status;
using namespace std::string_literals;
using testkit::brotliCompressed;
using testkit::gzipped;
using testkit::rawDeflated;
using testkit::zlibDeflated;
using testkit::zstdCompressed;

// Larger than one decoded piece, every byte value in it, compressible like a real page.
std::string page()
{
    std::string bytes;
    for (int i = 0; i < 3000; ++i)
        bytes += "<img src=\"pictures/p" + std::to_string(i * 7919 % 10007) + ".jpg\" alt=\"\">\n";
    for (int value = 0; value < 256; ++value)
        bytes += static_cast<char>(value);
    return bytes;
}

struct Decoded {
    Status status = Status::Ok;
    std::string output;
    std::string detail;
    std::size_t largestPiece = 0;
};

// Feeds `body` in pieces of `pieceSize` bytes (0: whole), then finishes.
Decoded decode(std::string_view contentEncoding, std::string_view body, std::size_t pieceSize)
{
    const auto listed = parseContentEncoding(contentEncoding);
    EXPECT_EQ(listed.unsupported, "");
    Decoded decoded;
    ContentDecoder decoder(listed.codings, [&](std::string_view piece) {
        decoded.output += piece;
        decoded.largestPiece = std::max(decoded.largestPiece, piece.size());
        return true;
    });
    if (pieceSize == 0)
        pieceSize = std::max<std::size_t>(body.size(), 1);
    Status status = Status::Ok;
    for (std::size_t at = 0; at < body.size() && status == Status::Ok; at += pieceSize)
        status = decoder.feed(body.substr(at, pieceSize));
    decoded.status = status == Status::Ok ? decoder.finish() : status;
    decoded.detail = decoder.detail();
    return decoded;
}

std::string cut(const std::string& bytes, std::size_t keep)
{
    return bytes.substr(0, keep);
}

// A zstd frame the decoder must pass over: magic, little-endian length, content.
std::string skippableFrame(std::string_view content)
{
    std::string frame = "\x50\x2A\x4D\x18"s;
    for (int shift = 0; shift < 32; shift += 8)
        frame += static_cast<char>((content.size() >> shift) & 0xFF);
    return frame + std::string(content);
}

// A bare deflate block holding `content` as it is, not the last one: whatever follows must be
// another block.
std::string storedDeflateBlock(std::string_view content)
{
    const auto size = static_cast<unsigned>(content.size());
    std::string block = "\x00"s;
    for (const unsigned field : {size, ~size})
        block += {static_cast<char>(field & 0xFF), static_cast<char>((field >> 8) & 0xFF)};
    return block + std::string(content);
}

TEST(ContentDecoderTest, DecodesWholeBodiesAndRefusesCutCorruptAndMislabelledOnes)
{
    const std::string text = page();
    struct Coder {
        std::string header;
        std::string body;
        std::string name;  // as the detail names it
        bool moreMembers;  // a second stream may follow the first
    };
    const std::vector<Coder> coders = {
        {"gzip", gzipped(text), "gzip", true},
        {"deflate", zlibDeflated(text), "deflate", false},
        {"deflate", rawDeflated(text), "deflate", false},
        {"br", brotliCompressed(text), "br", false},
        {"zstd", zstdCompressed(text), "zstd", true},
    };
    struct Case {
        std::string name;
        std::string header;
        std::string body;
        Status status;
        std::string output;      // when Ok
        std::string detailPart;  // otherwise
    };
    std::vector<Case> cases;
    for (const Coder& c : coders) {
        const std::string stops = "the " + c.name + " data stops before its end";
        const std::string follows = "bytes follow the end of the " + c.name + " data";
        const std::string label = c.header + " (" + std::to_string(c.body.size()) + " bytes)";
        cases.push_back({label + " whole", c.header, c.body, Status::Ok, text, ""});
        cases.push_back({label + " empty", c.header, "", Status::Ok, "", ""});
        for (const std::size_t keep : {std::size_t(1), c.body.size() / 2, c.body.size() - 1})
            cases.push_back({label + " cut to " + std::to_string(keep), c.header, cut(c.body, keep),
                             Status::Unfinished, "", stops});
        cases.push_back(
            {label + " then a line end", c.header, c.body + "\n", Status::Corrupt, "", follows});
        cases.push_back(
            {label + " then garbage", c.header, c.body + "<html>", Status::Corrupt, "", follows});
        if (c.moreMembers)
            cases.push_back(
                {label + " twice", c.header, c.body + c.body, Status::Ok, text + text, ""});
        else
            cases.push_back(
                {label + " twice", c.header, c.body + c.body, Status::Corrupt, "", follows});
    }
    const std::string gz = gzipped(text);
    std::string badChecksum = gz;
    badChecksum[badChecksum.size() - 8] ^= 0x01;
    std::string badLength = gz;
    badLength[badLength.size() - 4] ^= 0x01;
    const std::string brOfGzip = brotliCompressed(gz);
    const std::string nineMiBWindowFrame = "\x28\xB5\x2F\xFD\x80\x69\x03\x00\x00\x00\x19\x00\x00"
                                           "abc"s;
    const std::vector<Case> more = {
        {"names in any case", "GZip", gz, Status::Ok, text, ""},
        {"x-gzip", "X-GZIP", gz, Status::Ok, text, ""},
        {"identity and empty elements", " identity ,, gzip ,", gz, Status::Ok, text, ""},
        {"identity alone", "identity", text, Status::Ok, text, ""},
        {"gzip checksum wrong", "gzip", badChecksum, Status::Corrupt, "", "incorrect data check"},
        {"gzip length wrong", "gzip", badLength, Status::Corrupt, "", "incorrect length check"},
        // A byte that can begin a next member leaves it begun, not finished.
        {"gzip then a member's first byte", "gzip", gz + "\x1F", Status::Unfinished, "",
         "the gzip data stops before its end"},
        {"gzip labelled br", "br", gz, Status::Corrupt, "", "br data"},
        {"br labelled gzip", "gzip", brotliCompressed(text), Status::Corrupt, "",
         "the gzip data is corrupt (no gzip header)"},
        {"zstd labelled deflate", "deflate", zstdCompressed(text), Status::Corrupt, "",
         "the deflate data is corrupt"},
        {"page labelled zstd", "zstd", text, Status::Corrupt, "",
         "the zstd data is corrupt (no zstd frame header)"},
        {"page labelled gzip", "gzip", text, Status::Corrupt, "", "no gzip header"},
        {"gzip, br", "gzip, br", brOfGzip, Status::Ok, text, ""},
        {"gzip, br undone in the listed order", "br, gzip", brOfGzip, Status::Corrupt, "",
         "the gzip data is corrupt (no gzip header)"},
        {"gzip, br with the gzip cut", "gzip, br", brotliCompressed(cut(gz, gz.size() / 2)),
         Status::Unfinished, "", "the gzip data stops before its end"},
        {"gzip, br with bytes after the gzip", "gzip, br", brotliCompressed(gz + "x"),
         Status::Corrupt, "", "bytes follow the end of the gzip data"},
        {"gzip, br with the br cut", "gzip, br", cut(brOfGzip, brOfGzip.size() - 1),
         Status::Unfinished, "", "the br data stops before its end"},
        {"five stacked", "gzip, deflate, br, zstd, x-gzip",
         gzipped(zstdCompressed(brotliCompressed(zlibDeflated(gz)))), Status::Ok, text, ""},
        {"zstd frames with a skippable one between", "zstd",
         zstdCompressed("first ") + skippableFrame("ignored") + zstdCompressed(text), Status::Ok,
         "first " + text, ""},
        {"gzip members of different content", "gzip", gzipped("first ") + gzipped(""), Status::Ok,
         "first ", ""},
        {"zstd window of 8 MiB", "zstd", zstdCompressed(text, 3, 23), Status::Ok, text, ""},
        {"zstd window of 16 MiB", "zstd", zstdCompressed(text, 3, 24), Status::Unsupported, "",
         "window is over 8 MiB"},
        // Hand-made frames whose header and blocks disagree: libzstd decodes a frame that comes
        // whole by another path than one that comes in pieces, and the verdict must not follow.
        // Declares 78 bytes of content, then ends on an empty last block.
        {"zstd frame shorter than its declared size", "zstd",
         "\x28\xB5\x2F\xFD\x20\x4E\x01\x00\x00"s, Status::Corrupt, "", "the zstd data is corrupt"},
        // Declares 2 bytes of content, then holds a raw block of 3.
        {"zstd frame longer than its declared size", "zstd",
         "\x28\xB5\x2F\xFD\x80\x50\x02\x00\x00\x00\x19\x00\x00"
         "abc"s,
         Status::Corrupt, "", "the zstd data is corrupt"},
        // A window of 9 MiB for 3 bytes of content: over the limit however small the content.
        {"zstd window of 9 MiB on a small frame", "zstd", nineMiBWindowFrame, Status::Unsupported,
         "", "window is over 8 MiB"},
        // A frame ending on an empty compressed block, then one refused for its window.
        {"zstd frame on an empty block, then one of a large window", "zstd",
         "\x28\xB5\x2F\xFD\x20\x00\x05\x00\x00\x28\xB5\x2F\xFD\x00\xAF"s, Status::Unsupported, "",
         "window is over 8 MiB"},
        // The inner coding is refused for what the deflate data gave it before its own fault.
        {"zstd refused inside deflate data that then turns corrupt", "zstd, deflate",
         storedDeflateBlock(nineMiBWindowFrame) + "\x07", Status::Unsupported, "",
         "window is over 8 MiB"},
        {"zstd single-segment frame of 16 MiB", "zstd",
         "\x28\xB5\x2F\xFD\xA0\x00\x00\x00\x01\x19\x00\x00"
         "abc"s,
         Status::Unsupported, "", "window is over 8 MiB"},
        {"zstd frame with a reserved bit set", "zstd",
         "\x28\xB5\x2F\xFD\x88\x50\x03\x00\x00\x00\x19\x00\x00"
         "abc"s,
         Status::Corrupt, "", "the zstd data is corrupt"},
        {"zstd frame of the size it declares", "zstd",
         "\x28\xB5\x2F\xFD\x80\x50\x03\x00\x00\x00\x19\x00\x00"
         "abc"s,
         Status::Ok, "abc", ""},
    };
    cases.insert(cases.end(), more.begin(), more.end());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, byte by byte, and in pieces of a size that lands on no boundary.
        for (const std::size_t pieceSize : {std::size_t(0), std::size_t(1), std::size_t(4093)}) {
            SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
            const Decoded decoded = decode(c.header, c.body, pieceSize);
            EXPECT_EQ(decoded.status, c.status) << decoded.detail;
            // With nothing to undo, the pieces pass as they came.
            const bool passedAsTheyCame = parseContentEncoding(c.header).codings.empty();
            EXPECT_LE(decoded.largestPiece,
                      passedAsTheyCame ? c.body.size() : download::engine::decodedPieceBytes);
            if (c.status == Status::Ok) {
                EXPECT_TRUE(decoded.output == c.output) << decoded.output.size() << " bytes";
                EXPECT_EQ(decoded.detail, "");
            } else {
                EXPECT_NE(decoded.detail.find(c.detailPart), std::string::npos) << decoded.detail;
            }
        }
    }
}

// A bomb reaches the sink in pieces no larger than the decoder's buffer, and a sink that stops
// it is never called again.
TEST(ContentDecoderTest, SinkGetsBoundedPiecesAndCanStopTheDecoding)
{
    const std::string zeros(16 << 20, '\0');
    for (const Coding coding : {Coding::Gzip, Coding::Deflate, Coding::Brotli, Coding::Zstd}) {
        SCOPED_TRACE(std::string(download::engine::codingName(coding)));
        const std::string bomb = testkit::coded(zeros, coding);
        ASSERT_LT(bomb.size(), zeros.size() / 100);
        std::size_t total = 0;
        std::size_t pieces = 0;
        std::size_t largest = 0;
        const std::vector<Coding> listed = {coding};
        ContentDecoder whole(listed, [&](std::string_view piece) {
            total += piece.size();
            largest = std::max(largest, piece.size());
            ++pieces;
            return true;
        });
        EXPECT_EQ(whole.feed(bomb), Status::Ok);
        EXPECT_EQ(whole.finish(), Status::Ok);
        EXPECT_EQ(total, zeros.size());
        EXPECT_LE(largest, download::engine::decodedPieceBytes);

        pieces = 0;
        ContentDecoder stopped(listed, [&](std::string_view) {
            ++pieces;
            return false;
        });
        EXPECT_EQ(stopped.feed(bomb), Status::SinkStopped);
        EXPECT_EQ(stopped.feed(bomb), Status::SinkStopped);
        EXPECT_EQ(stopped.finish(), Status::SinkStopped);
        EXPECT_EQ(pieces, 1u);
    }
}

// zlib counts its input in 32 bits. A piece past that count is read whole all the same: here a gzip
// body followed by zeros that a count cut to 32 bits would leave unread (the count would end right
// after the body), so the bytes after the body's end must be seen and refused.
TEST(ContentDecoderTest, APieceLargerThanZlibCountsIsReadWhole)
{
    const std::string body = gzipped(page());
    const std::size_t pieceSize = (std::size_t{1} << 32) + body.size();
    // Untouched pages of an anonymous mapping read as zeros and take no memory.
    void* mapped = ::mmap(nullptr, pieceSize, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED) << std::strerror(errno);
    std::memcpy(mapped, body.data(), body.size());
    std::uint64_t decodedBytes = 0;
    ContentDecoder decoder(std::vector<Coding>{Coding::Gzip}, [&](std::string_view piece) {
        decodedBytes += piece.size();
        return true;
    });
    const Status status =
        decoder.feed(std::string_view(static_cast<const char*>(mapped), pieceSize));
    ::munmap(mapped, pieceSize);
    EXPECT_EQ(status, Status::Corrupt);
    EXPECT_EQ(decoder.detail(), "bytes follow the end of the gzip data");
    EXPECT_EQ(decodedBytes, page().size());
}

TEST(ContentDecoderTest, ContentEncodingNamesTheCodingsInTheirListedOrder)
{
    struct Case {
        std::string value;
        std::vector<Coding> codings;
        std::string unsupportedPart;  // empty: all decoded here
    };
    const std::vector<Case> cases = {
        {"", {}, ""},
        {"identity", {}, ""},
        {"gzip", {Coding::Gzip}, ""},
        {"x-gzip", {Coding::Gzip}, ""},
        {"Deflate,BR\t, ZSTD", {Coding::Deflate, Coding::Brotli, Coding::Zstd}, ""},
        {", gzip,,identity, br ,", {Coding::Gzip, Coding::Brotli}, ""},
        {"gzip, gzip, gzip, gzip, gzip", std::vector<Coding>(5, Coding::Gzip), ""},
        {"gzip, gzip, gzip, gzip, gzip, gzip", std::vector<Coding>(6, Coding::Gzip),
         "6 content codings, more than the 5 decoded here"},
        {"compress", {}, "the content coding \"compress\" is not one decoded here"},
        {"gzip, x-compress, snappy", {Coding::Gzip}, "\"x-compress\""},
        {"gzip;q=1", {}, "\"gzip;q=1\""},
        {"g zip", {}, "\"g zip\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto listed = parseContentEncoding(c.value);
        EXPECT_EQ(listed.codings, c.codings);
        if (c.unsupportedPart.empty())
            EXPECT_EQ(listed.unsupported, "");
        else
            EXPECT_NE(listed.unsupported.find(c.unsupportedPart), std::string::npos)
                << listed.unsupported;
    }
}

}  // namespace
