#pragma once
// Bodies coded the way servers code them, made by the real encoders (zlib, libbrotlienc, libzstd),
// for tests and fuzz targets that feed the client's decoder. Each throws when its encoder fails,
// so a broken fixture never passes for a coded body.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "helper/content_decoder.h"

namespace testkit {

std::string gzipped(std::string_view bytes, int level = 9);
// deflate as the coding is defined: zlib's wrapper around the stream.
std::string zlibDeflated(std::string_view bytes, int level = 9);
// deflate as many servers send it: the bare stream.
std::string rawDeflated(std::string_view bytes, int level = 9);
std::string brotliCompressed(std::string_view bytes, int quality = 5);
// `pattern` repeated up to `total` bytes (the last copy cut there), brotli-coded as one stream,
// without ever holding the whole: a large page at little cost.
std::string brotliOfRepeated(std::string_view pattern, std::uint64_t total, int quality = 1);
// One frame. `windowLog` 0 lets the encoder choose; any other value is set, and the frame is
// streamed without its content size, so that the frame header asks for that window.
std::string zstdCompressed(std::string_view bytes, int level = 3, int windowLog = 0);

// `bytes` coded by `coding`, with each encoder's usual settings.
std::string coded(std::string_view bytes, download::engine::Coding coding);
// `bytes` coded by each of `listed` in turn, as a Content-Encoding value lists them.
std::string codedInTurn(std::string_view bytes, std::span<const download::engine::Coding> listed);

}  // namespace testkit
