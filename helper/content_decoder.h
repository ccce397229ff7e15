#pragma once
// Undoes the content codings of an HTTP body as its bytes arrive, so that the saved page is the
// document: gzip (members one after the other), deflate (zlib-wrapped or raw), br and zstd
// (frames one after the other), stacked as the answer lists them. Pure: coded bytes in, decoded
// bytes out to a sink through a fixed buffer per coding, whatever the ratio, so memory stays
// bounded and the sink sees every decoded byte (that is where a size limit counts). Knows nothing
// of libcurl or files.
//
// A body is whole only when every coding's stream reached its own end and nothing followed it:
// a stream that merely stops (the connection closed early, the server lied about its length) is
// told apart from a complete one by finish(), never passed off as a page.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace download::engine {

enum class Coding { Gzip, Deflate, Brotli, Zstd };

// What a request offers: exactly the codings decoded here.
inline constexpr const char* acceptedCodings = "gzip, deflate, br, zstd";

// The name an answer uses for `coding`, for the detail of a failure.
std::string_view codingName(Coding coding);

// The most decoded bytes the sink gets in one piece: each coding's fixed output buffer.
inline constexpr std::size_t decodedPieceBytes = 64 * 1024;

// More codings than this on one body are refused: no server needs them, and each one holds a
// decoder's window.
inline constexpr std::size_t maxStackedCodings = 5;

// zstd frames asking for a larger window are refused rather than given the memory: HTTP's zstd
// coding promises decoders no more than this.
inline constexpr std::size_t maxZstdWindowBytes = std::size_t(8) << 20;

// What a Content-Encoding value names, in its listed order (the order they were applied).
// "identity" is no coding; "x-gzip" is gzip; names are compared in any case; empty list
// elements are skipped.
struct ListedCodings {
    std::vector<Coding> codings;
    // Empty when every name is one decoded here and there are at most maxStackedCodings;
    // otherwise a sentence saying what cannot be decoded, for the failure's detail.
    std::string unsupported;
};
ListedCodings parseContentEncoding(std::string_view value);

class ContentDecoder {
public:
    // Takes each piece of decoded output, in order; false stops the decoding (SinkStopped).
    using Sink = std::function<bool(std::string_view decoded)>;

    enum class Status {
        Ok,           // feed: everything so far decoded and delivered; finish: the body is whole
        SinkStopped,  // the sink asked to stop
        Corrupt,      // data that is not its coding, or bytes after a stream's end
        Unsupported,  // a stream this decoder will not decode (a zstd window over the limit)
        Unfinished,   // finish only: a stream stopped before its end
        OutOfMemory,  // a coding's decoder could not be made
    };

    // `listed` in the order the answer lists them, as parseContentEncoding gives them (at most
    // maxStackedCodings); they are undone last one first. None: the bytes pass as they are.
    ContentDecoder(std::span<const Coding> listed, Sink sink);
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;

    // Decodes the next coded bytes and hands all they decode to on to the sink before it returns.
    // After anything but Ok, the decoder stays in that state and takes no more bytes.
    Status feed(std::string_view coded);

    // The body has no more bytes: Ok if every coding's stream had reached its end, or had seen
    // no byte at all (an empty body is an empty page).
    Status finish();

    // What went wrong, in a sentence for the failure's detail; empty while all is well.
    const std::string& detail() const { return detail_; }

    // One coding's stream decoder; defined beside the libraries that decode them.
    class Stage;

private:
    // Keeps `status` as the decoder's state and gives it back.
    Status settle(Status status);

    std::vector<std::unique_ptr<Stage>> stages_;  // innermost coding first; back() is the outermost
    std::unique_ptr<Stage> sinkStage_;
    Status state_ = Status::Ok;
    std::string detail_;
};

}  // namespace download::engine
