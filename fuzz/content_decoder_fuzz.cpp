// Fuzzes the content decoder. The first byte picks up to two codings and a piece size; the rest
// is used twice:
//  - as a coded body, as a hostile server would send it: fed whole and in pieces, the decoder
//    must reach the same verdict, the same page when it accepts one, and never hand the sink a
//    piece larger than its buffer;
//  - as a page, coded by the real encoders: it must come back whole, a cut anywhere inside the
//    coded body must be reported as unfinished, and a byte after it must never pass.

#include "helper/content_decoder.h"
#include "tests/support/coded_bodies.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using download::engine::Coding;
using download::engine::ContentDecoder;
using Status = ContentDecoder::Status;

// A bomb may decode a few kilobytes into gigabytes; past this the sink stops it.
constexpr std::size_t decodedLimit = 4 << 20;

void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "content_decoder_fuzz: %s\n", what);
        std::abort();
    }
}

struct Decoded {
    Status status;
    std::string output;
};

Decoded decode(const std::vector<Coding>& listed, std::string_view body, std::size_t pieceSize)
{
    Decoded decoded{Status::Ok, {}};
    ContentDecoder decoder(listed, [&](std::string_view piece) {
        require(!piece.empty(), "an empty piece reached the sink");
        require(piece.size() <= download::engine::decodedPieceBytes,
                "a piece larger than the decoder's buffer reached the sink");
        if (decoded.output.size() + piece.size() > decodedLimit)
            return false;
        decoded.output += piece;
        return true;
    });
    Status status = Status::Ok;
    for (std::size_t at = 0; at < body.size() && status == Status::Ok; at += pieceSize)
        status = decoder.feed(body.substr(at, pieceSize));
    decoded.status = status == Status::Ok ? decoder.finish() : status;
    require(decoded.status == Status::Ok || decoded.status == Status::SinkStopped ||
                !decoder.detail().empty(),
            "a failure without its detail");
    return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned choice = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    constexpr Coding codings[] = {Coding::Gzip, Coding::Deflate, Coding::Brotli, Coding::Zstd};
    std::vector<Coding> listed = {codings[choice & 3]};
    if ((choice & 4) != 0)
        listed.push_back(codings[(choice >> 3) & 3]);
    const std::size_t pieceSize = 1 + (choice >> 5) * 37;

    // Hostile bytes: one verdict however they arrive. Except where a coding sits inside br or
    // zstd and both layers have a fault: at a fault of its own, libbrotlidec drops what it still
    // held, and libzstd does not report what it wrote in that call, so whether the inner coding
    // saw those bytes (and was refused for them) before the outer fault depends on where the
    // pieces fall. Either refusal is then true of the body; a refusal against any other verdict
    // never is.
    const Decoded whole = decode(listed, rest, rest.size() + 1);
    const Decoded pieces = decode(listed, rest, pieceSize);
    const auto refused = [](Status status) {
        return status == Status::Corrupt || status == Status::Unsupported;
    };
    const bool outerDropsAtAFault =
        listed.size() == 2 && (listed.back() == Coding::Brotli || listed.back() == Coding::Zstd);
    const bool faultInEitherLayer =
        outerDropsAtAFault && refused(whole.status) && refused(pieces.status);
    if (whole.status != Status::SinkStopped && pieces.status != Status::SinkStopped &&
        !faultInEitherLayer) {
        require(whole.status == pieces.status, "the verdict depends on how the bytes arrive");
        if (whole.status == Status::Ok)
            require(whole.output == pieces.output, "the page depends on how the bytes arrive");
    }

    // A real coded page: whole, cut, or followed by a byte.
    if (rest.size() > 4096)
        return 0;
    const std::string body = testkit::codedInTurn(rest, listed);
    const Decoded back = decode(listed, body, pieceSize);
    require(back.status == Status::Ok && back.output == rest, "a coded page did not come back");
    const std::size_t keep = rest.empty() ? 0 : static_cast<unsigned char>(rest[0]) % body.size();
    if (keep > 0)
        require(decode(listed, body.substr(0, keep), pieceSize).status == Status::Unfinished,
                "a cut body was not reported unfinished");
    const Status followed = decode(listed, body + std::string(rest.substr(0, 1)), pieceSize).status;
    require(rest.empty() || followed == Status::Corrupt || followed == Status::Unfinished,
            "a byte after the coded body passed");
    return 0;
}
