#include "tests/support/coded_bodies.h"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace testkit {

namespace {

// zlib's window bits: 15 plus 16 for gzip's wrapper, minus for none.
std::string deflated(std::string_view bytes, int level, int windowBits)
{
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The bound depends on the wrapper and level, so it is asked for after deflateInit2; with that
    // much room a single Z_FINISH call can complete the stream.
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int code = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // Tested after deflateEnd, so the throw does not leak zlib's state.
    if (code != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}

}  // namespace

std::string gzipped(std::string_view bytes, int level)
{
    return deflated(bytes, level, 15 + 16);
}

std::string zlibDeflated(std::string_view bytes, int level)
{
    return deflated(bytes, level, 15);
}

std::string rawDeflated(std::string_view bytes, int level)
{
    return deflated(bytes, level, -15);
}

std::string brotliCompressed(std::string_view bytes, int quality)
{
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    // Holds the buffer's capacity going in and the compressed length coming out.
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        throw std::runtime_error("BrotliEncoderCompress failed");
    out.resize(size);
    return out;
}

std::string brotliOfRepeated(std::string_view pattern, std::uint64_t total, int quality)
{
    const std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> encoder(
        BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), &BrotliEncoderDestroyInstance);
    if (!encoder ||
        !BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, std::uint32_t(quality)))
        throw std::runtime_error("BrotliEncoderCreateInstance failed");
    std::string block;
    while (block.size() < 1024 * 1024)
        block += pattern;
    std::string out;
    std::uint8_t buffer[65536];
    for (std::uint64_t fed = 0;;) {
        const std::size_t piece = std::size_t(std::min<std::uint64_t>(block.size(), total - fed));
        const bool last = fed + piece == total;
        std::size_t available = piece;
        const auto* next = reinterpret_cast<const std::uint8_t*>(block.data());
        do {
            std::size_t room = sizeof buffer;
            std::uint8_t* into = buffer;
            if (!BrotliEncoderCompressStream(
                    encoder.get(), last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS,
                    &available, &next, &room, &into, nullptr))
                throw std::runtime_error("BrotliEncoderCompressStream failed");
            out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - room);
        } while (available > 0 || BrotliEncoderHasMoreOutput(encoder.get()) ||
                 (last && !BrotliEncoderIsFinished(encoder.get())));
        fed += piece;
        if (last)
            return out;
    }
}

std::string zstdCompressed(std::string_view bytes, int level, int windowLog)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    if (context == nullptr)
        throw std::runtime_error("ZSTD_createCCtx failed");
    std::string out(ZSTD_compressBound(bytes.size()) + 64, '\0');
    ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    bool ok = !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level));
    // A windowLog of 20 asks for a 1 MiB window, however short the content is.
    if (ok && windowLog != 0) {
        ok = !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog)) &&
             !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0));
        // Streamed in two steps, so the encoder cannot size the window to the content.
        ok = ok && !ZSTD_isError(ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue));
    }
    std::size_t left = 1;
    // The call returns how much is still to be flushed, 0 once the frame is complete. Errors come
    // back in the same value, so `ok` guards the next round.
    while (ok && left != 0) {
        left = ZSTD_compressStream2(context, &output, &input, ZSTD_e_end);
        ok = !ZSTD_isError(left);
    }
    ZSTD_freeCCtx(context);
    if (!ok)
        throw std::runtime_error("zstd compression failed");
    out.resize(output.pos);
    return out;
}

std::string coded(std::string_view bytes, download::engine::Coding coding)
{
    using download::engine::Coding;
    switch (coding) {
    case Coding::Gzip: return gzipped(bytes);
    case Coding::Deflate: return zlibDeflated(bytes);
    case Coding::Brotli: return brotliCompressed(bytes);
    case Coding::Zstd: return zstdCompressed(bytes);
    }
    throw std::logic_error("no such coding");
}

std::string codedInTurn(std::string_view bytes, std::span<const download::engine::Coding> listed)
{
    std::string body(bytes);
    for (const download::engine::Coding coding : listed)
        body = coded(body, coding);
    return body;
}

}  // namespace testkit
