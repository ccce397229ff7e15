#include "helper/content_decoder.h"

#include "text/ascii_case.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

namespace download::engine {

using Status = ContentDecoder::Status;

// However much one input byte decodes to, a page of zeros compressed a thousandfold still arrives
// at the sink in pieces of this size.
constexpr std::size_t outputBytes = decodedPieceBytes;
static_assert(outputBytes <= std::numeric_limits<uInt>::max(), "zlib counts its output in a uInt");

// log2 of maxZstdWindowBytes, as libzstd takes it.
constexpr int zstdWindowLogMax = 23;
static_assert(std::size_t(1) << zstdWindowLogMax == maxZstdWindowBytes);

std::string_view codingName(Coding coding)
{
    switch (coding) {
    case Coding::Gzip: return "gzip";
    case Coding::Deflate: return "deflate";
    case Coding::Brotli: return "br";
    case Coding::Zstd: return "zstd";
    }
    return "?";
}

namespace {

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

ListedCodings parseContentEncoding(std::string_view value)
{
    ListedCodings listed;
    while (true) {
        const std::size_t comma = value.find(',');
        const std::string_view name = trimmed(value.substr(0, comma));
        if (name.empty() || ascii::equalIgnoringCase(name, "identity")) {
            // Nothing to undo.
        } else if (ascii::equalIgnoringCase(name, "gzip") ||
                   ascii::equalIgnoringCase(name, "x-gzip")) {
            listed.codings.push_back(Coding::Gzip);
        } else if (ascii::equalIgnoringCase(name, "deflate")) {
            listed.codings.push_back(Coding::Deflate);
        } else if (ascii::equalIgnoringCase(name, "br")) {
            listed.codings.push_back(Coding::Brotli);
        } else if (ascii::equalIgnoringCase(name, "zstd")) {
            listed.codings.push_back(Coding::Zstd);
        } else if (listed.unsupported.empty()) {
            listed.unsupported =
                "the content coding \"" + std::string(name) + "\" is not one decoded here";
        }
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    if (listed.unsupported.empty() && listed.codings.size() > maxStackedCodings)
        listed.unsupported = std::to_string(listed.codings.size()) +
                             " content codings, more than the " +
                             std::to_string(maxStackedCodings) + " decoded here";
    return listed;
}

// One coding's stream: takes its coded bytes in order and hands what they decode to on to the
// next stage (the inner coding, or the sink) before it returns.
class ContentDecoder::Stage {
public:
    virtual ~Stage() = default;
    virtual Status take(std::string_view coded) = 0;
    // No more bytes will come: Ok if the stream had ended, or had seen no byte at all.
    virtual Status end() = 0;
};

namespace {

class SinkStage final : public ContentDecoder::Stage {
public:
    explicit SinkStage(ContentDecoder::Sink sink) : sink_(std::move(sink)) {}
    Status take(std::string_view decoded) override
    {
        if (decoded.empty() || sink_(decoded))
            return Status::Ok;
        return Status::SinkStopped;
    }
    Status end() override { return Status::Ok; }

private:
    ContentDecoder::Sink sink_;
};

// What every coding's stage shares: the next stage, the output buffer, the failure's detail.
class CodingStage : public ContentDecoder::Stage {
protected:
    CodingStage(Coding coding, ContentDecoder::Stage& next, std::string& detail)
        : coding_(coding), next_(next), detail_(detail), output_(new unsigned char[outputBytes])
    {
    }

    Status failed(Status status, std::string_view what)
    {
        const std::string name(codingName(coding_));
        switch (status) {
        case Status::Corrupt: detail_ = "the " + name + " data is corrupt"; break;
        case Status::Unfinished: detail_ = "the " + name + " data stops before its end"; break;
        case Status::Unsupported:
            detail_ = "the " + name + " data is of a kind not decoded here";
            break;
        case Status::OutOfMemory:
            detail_ = "cannot decode the " + name + " data (out of memory)";
            break;
        case Status::Ok:
        case Status::SinkStopped: break;
        }
        if (!what.empty())
            detail_ += " (" + std::string(what) + ")";
        return status;
    }

    Status trailingBytes()
    {
        detail_ = "bytes follow the end of the " + std::string(codingName(coding_)) + " data";
        return Status::Corrupt;
    }

    Status deliver(std::size_t bytes)
    {
        return next_.take(std::string_view(reinterpret_cast<const char*>(output_.get()), bytes));
    }

    Coding coding_;
    ContentDecoder::Stage& next_;
    std::string& detail_;
    std::unique_ptr<unsigned char[]> output_;
};

// Checks that the bytes where a gzip member or a zstd frame must begin can begin one, so that a
// stray byte after the end reads as what it is rather than as a next member cut short. The
// decoding library checks the rest of the header.
class FrameStart {
public:
    // `magics` are the byte sequences a frame may begin with; a 0 in a mask marks a bit that may
    // take either value.
    struct Magic {
        std::array<unsigned char, 4> bytes;
        std::array<unsigned char, 4> mask;
        std::size_t size;
    };

    explicit FrameStart(std::span<const Magic> magics) : magics_(magics) { restart(); }

    void restart()
    {
        checked_ = 0;
        candidates_ = (1u << magics_.size()) - 1;
    }

    // Checks the leading bytes of `bytes` that still belong to the frame's magic.
    bool accepts(std::string_view bytes)
    {
        for (std::size_t i = 0; i < bytes.size() && stillChecking(); ++i, ++checked_) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            for (std::size_t m = 0; m < magics_.size(); ++m) {
                const Magic& magic = magics_[m];
                if (checked_ < magic.size &&
                    (byte & magic.mask[checked_]) != (magic.bytes[checked_] & magic.mask[checked_]))
                    candidates_ &= ~(1u << m);
            }
            if (candidates_ == 0)
                return false;
        }
        return true;
    }

private:
    bool stillChecking() const
    {
        for (std::size_t m = 0; m < magics_.size(); ++m)
            if ((candidates_ & (1u << m)) != 0 && checked_ < magics_[m].size)
                return true;
        return false;
    }

    std::span<const Magic> magics_;
    std::size_t checked_ = 0;
    unsigned candidates_ = 0;
};

constexpr std::array<FrameStart::Magic, 1> gzipMagic = {
    {{{0x1F, 0x8B, 0, 0}, {0xFF, 0xFF, 0, 0}, 2}}};
// A zstd frame, or a skippable frame (0x184D2A50 to 0x184D2A5F), little-endian.
constexpr std::array<FrameStart::Magic, 2> zstdMagic = {{
    {{0x28, 0xB5, 0x2F, 0xFD}, {0xFF, 0xFF, 0xFF, 0xFF}, 4},
    {{0x50, 0x2A, 0x4D, 0x18}, {0xF0, 0xFF, 0xFF, 0xFF}, 4},
}};

// gzip and deflate through zlib. gzip: members one after the other, each with its checksum and
// length checked by zlib. deflate: one stream, zlib-wrapped (as the coding is defined) or raw (as
// many servers send it), told apart by its first two bytes.
class ZlibStage final : public CodingStage {
public:
    ZlibStage(Coding coding, ContentDecoder::Stage& next, std::string& detail)
        : CodingStage(coding, next, detail), memberStart_(gzipMagic)
    {
    }

    ~ZlibStage() override
    {
        if (initialized_)
            inflateEnd(&stream_);
    }

    Status take(std::string_view coded) override
    {
        // zlib counts a piece's bytes in a uInt: a larger piece goes in slices it can count.
        constexpr std::size_t largestSlice = std::numeric_limits<uInt>::max();
        while (coded.size() > largestSlice) {
            if (const Status status = take(coded.substr(0, largestSlice)); status != Status::Ok)
                return status;
            coded.remove_prefix(largestSlice);
        }
        if (coded.empty())
            return Status::Ok;
        seen_ = true;
        if (ended_) {
            if (coding_ == Coding::Deflate)
                return trailingBytes();
            if (inflateReset(&stream_) != Z_OK)
                return failed(Status::Corrupt, "cannot start the next member");
            ended_ = false;
            memberStart_.restart();
        }
        if (coding_ == Coding::Gzip && !memberStart_.accepts(coded))
            return notAMember();
        if (!initialized_) {
            if (coding_ == Coding::Deflate && heldBytes_ == 0 && coded.size() < 2) {
                held_[heldBytes_++] = static_cast<unsigned char>(coded[0]);
                return Status::Ok;
            }
            int windowBits = 15 + 16;  // gzip's wrapper only
            if (coding_ == Coding::Deflate) {
                const auto first =
                    heldBytes_ == 1 ? held_[0] : static_cast<unsigned char>(coded[0]);
                const auto second = static_cast<unsigned char>(coded[heldBytes_ == 1 ? 0 : 1]);
                windowBits = zlibWrapped(first, second) ? 15 : -15;
            }
            const int code = inflateInit2(&stream_, windowBits);
            if (code != Z_OK)
                return failed(code == Z_MEM_ERROR ? Status::OutOfMemory : Status::Corrupt,
                              stream_.msg != nullptr ? stream_.msg : "");
            initialized_ = true;
            if (heldBytes_ == 1) {
                heldBytes_ = 0;
                const std::string_view first(reinterpret_cast<const char*>(held_.data()), 1);
                if (const Status status = inflateAll(first); status != Status::Ok)
                    return status;
            }
        }
        return inflateAll(coded);
    }

    Status end() override
    {
        if (!seen_ || ended_)
            return Status::Ok;
        return failed(Status::Unfinished, "");
    }

private:
    // A zlib header: compression method 8, a window of at most 32 KiB, and the check bits that
    // make the first two bytes a multiple of 31. A raw stream's first block never looks like one:
    // it would have to be a stored block with padding bits that encoders leave at zero.
    static bool zlibWrapped(unsigned char first, unsigned char second)
    {
        return (first & 0x0F) == 8 && (first >> 4) <= 7 && ((first << 8) | second) % 31 == 0;
    }

    Status notAMember()
    {
        if (membersEnded_ > 0)
            return trailingBytes();
        return failed(Status::Corrupt, "no gzip header");
    }

    Status inflateAll(std::string_view coded)
    {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
        stream_.avail_in = static_cast<uInt>(coded.size());
        for (;;) {
            stream_.next_out = output_.get();
            stream_.avail_out = static_cast<uInt>(outputBytes);
            const int code = inflate(&stream_, Z_NO_FLUSH);
            const std::size_t produced = outputBytes - stream_.avail_out;
            if (code == Z_NEED_DICT)
                return failed(Status::Corrupt, "it needs a preset dictionary");
            if (code == Z_MEM_ERROR)
                return failed(Status::OutOfMemory, "");
            // What came out before a fault goes on first: fed in pieces, the inner coding would
            // have had those bytes before the fault arrived, and may be refused for them.
            if (const Status status = deliver(produced); status != Status::Ok)
                return status;
            if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR)
                return failed(Status::Corrupt, stream_.msg != nullptr ? stream_.msg : "");
            if (code == Z_STREAM_END) {
                ended_ = true;
                ++membersEnded_;
                if (stream_.avail_in == 0)
                    return Status::Ok;
                if (coding_ == Coding::Deflate)
                    return trailingBytes();
                const std::string_view rest(reinterpret_cast<const char*>(stream_.next_in),
                                            stream_.avail_in);
                if (inflateReset(&stream_) != Z_OK)
                    return failed(Status::Corrupt, "cannot start the next member");
                ended_ = false;
                memberStart_.restart();
                if (!memberStart_.accepts(rest))
                    return notAMember();
                stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest.data()));
                stream_.avail_in = static_cast<uInt>(rest.size());
                continue;
            }
            // Everything taken and the output not full: nothing more comes out of this input.
            if (stream_.avail_in == 0 && stream_.avail_out != 0)
                return Status::Ok;
            if (code == Z_BUF_ERROR && produced == 0)
                return failed(Status::Corrupt, "no progress");
        }
    }

    z_stream stream_{};
    bool initialized_ = false;
    bool seen_ = false;
    bool ended_ = false;  // the stream, or the last gzip member, reached its end
    std::size_t membersEnded_ = 0;
    FrameStart memberStart_;
    // A deflate stream's first byte, when it came alone: the wrapper is known from two.
    std::array<unsigned char, 1> held_{};
    std::size_t heldBytes_ = 0;
};

class BrotliStage final : public CodingStage {
public:
    BrotliStage(ContentDecoder::Stage& next, std::string& detail)
        : CodingStage(Coding::Brotli, next, detail)
    {
    }

    ~BrotliStage() override
    {
        if (state_ != nullptr)
            BrotliDecoderDestroyInstance(state_);
    }

    Status take(std::string_view coded) override
    {
        if (coded.empty())
            return Status::Ok;
        seen_ = true;
        if (ended_)
            return trailingBytes();
        if (state_ == nullptr) {
            state_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
            if (state_ == nullptr)
                return failed(Status::OutOfMemory, "");
        }
        std::size_t availableIn = coded.size();
        auto nextIn = reinterpret_cast<const std::uint8_t*>(coded.data());
        for (;;) {
            std::size_t availableOut = outputBytes;
            std::uint8_t* nextOut = output_.get();
            const BrotliDecoderResult result = BrotliDecoderDecompressStream(
                state_, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
            if (result == BROTLI_DECODER_RESULT_ERROR) {
                const BrotliDecoderErrorCode code = BrotliDecoderGetErrorCode(state_);
                const bool memory = code <= BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MODES &&
                                    code >= BROTLI_DECODER_ERROR_ALLOC_BLOCK_TYPE_TREES;
                return failed(memory ? Status::OutOfMemory : Status::Corrupt,
                              BrotliDecoderErrorString(code));
            }
            if (const Status status = deliver(outputBytes - availableOut); status != Status::Ok)
                return status;
            if (result == BROTLI_DECODER_RESULT_SUCCESS) {
                ended_ = true;
                return availableIn == 0 ? Status::Ok : trailingBytes();
            }
            if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
                return Status::Ok;
            // BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: the buffer went to the sink; go on.
        }
    }

    Status end() override
    {
        if (!seen_ || ended_)
            return Status::Ok;
        return failed(Status::Unfinished, "");
    }

private:
    BrotliDecoderState* state_ = nullptr;
    bool seen_ = false;
    bool ended_ = false;
};

// What a zstd frame's header declares, read by the decoder itself: libzstd, streaming, does not
// hold a frame that ends on an empty block to the content size its header declares, and a window
// over the limit is refused here before any of the frame reaches libzstd.
class ZstdFrameHeader {
public:
    enum class Reading { NeedMore, Known, Reserved };

    void restart() { heldBytes_ = 0; }

    // Adds the next bytes of the frame (only those the header may need are kept) and reads the
    // header once it is complete.
    Reading add(std::string_view bytes)
    {
        const std::size_t taken = std::min(bytes.size(), held_.size() - heldBytes_);
        std::copy_n(bytes.data(), taken, reinterpret_cast<char*>(held_.data()) + heldBytes_);
        heldBytes_ += taken;
        return read();
    }

    bool skippable() const { return skippable_; }
    std::uint64_t windowBytes() const { return windowBytes_; }
    bool contentSizeKnown() const { return contentSizeKnown_; }
    std::uint64_t contentBytes() const { return contentBytes_; }

private:
    std::uint64_t littleEndian(std::size_t at, std::size_t size) const
    {
        std::uint64_t value = 0;
        for (std::size_t i = size; i > 0; --i)
            value = (value << 8) | held_[at + i - 1];
        return value;
    }

    Reading read()
    {
        // The magic was checked as it came; its second nibble alone tells a skippable frame.
        if (heldBytes_ < 5)
            return Reading::NeedMore;
        skippable_ = held_[0] != 0x28;
        if (skippable_) {
            contentSizeKnown_ = false;
            return heldBytes_ < 8 ? Reading::NeedMore : Reading::Known;
        }
        const unsigned char descriptor = held_[4];
        const bool singleSegment = (descriptor & 0x20) != 0;
        constexpr std::size_t dictionaryIdBytes[] = {0, 1, 2, 4};
        constexpr std::size_t contentSizeBytes[] = {0, 2, 4, 8};
        const std::size_t dictionaryId = dictionaryIdBytes[descriptor & 3];
        std::size_t contentSize = contentSizeBytes[descriptor >> 6];
        if (singleSegment && contentSize == 0)
            contentSize = 1;
        const std::size_t windowAt = 5;
        const std::size_t contentAt = windowAt + (singleSegment ? 0 : 1) + dictionaryId;
        if (heldBytes_ < contentAt + contentSize)
            return Reading::NeedMore;
        if ((descriptor & 0x08) != 0)
            return Reading::Reserved;
        contentSizeKnown_ = contentSize != 0;
        contentBytes_ = littleEndian(contentAt, contentSize) + (contentSize == 2 ? 256 : 0);
        if (singleSegment) {
            windowBytes_ = contentBytes_;
        } else {
            const unsigned char window = held_[windowAt];
            const std::uint64_t base = std::uint64_t(1) << (10 + (window >> 3));
            windowBytes_ = base + base / 8 * (window & 7);
        }
        return Reading::Known;
    }

    // The longest header: magic, descriptor, window, dictionary id and content size.
    std::array<unsigned char, 18> held_{};
    std::size_t heldBytes_ = 0;
    bool skippable_ = false;
    bool contentSizeKnown_ = false;
    std::uint64_t contentBytes_ = 0;
    std::uint64_t windowBytes_ = 0;
};

// zstd frames one after the other (skippable frames among them), each to its end, with the
// window capped so that a frame cannot make the decoder reserve more than maxZstdWindowBytes.
class ZstdStage final : public CodingStage {
public:
    ZstdStage(ContentDecoder::Stage& next, std::string& detail)
        : CodingStage(Coding::Zstd, next, detail), frameStart_(zstdMagic)
    {
    }

    ~ZstdStage() override { ZSTD_freeDCtx(context_); }

    Status take(std::string_view coded) override
    {
        if (coded.empty())
            return Status::Ok;
        if (context_ == nullptr) {
            context_ = ZSTD_createDCtx();
            if (context_ == nullptr)
                return failed(Status::OutOfMemory, "");
            const std::size_t set =
                ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, zstdWindowLogMax);
            if (ZSTD_isError(set))
                return failed(Status::OutOfMemory, ZSTD_getErrorName(set));
        }
        if (!frameStart_.accepts(coded))
            return notAFrame();
        if (const Status status = readHeader(coded); status != Status::Ok)
            return status;
        // libzstd decodes a frame it gets whole in one call by another path than the one it
        // streams, and the two disagree on some malformed frames; a frame's first byte goes on
        // alone, so that every frame is streamed however the body arrives.
        ZSTD_inBuffer input{coded.data(), frameBegins_ ? 1 : coded.size(), 0};
        frameBegins_ = false;
        for (;;) {
            ZSTD_outBuffer output{output_.get(), outputBytes, 0};
            const std::size_t hint = ZSTD_decompressStream(context_, &output, &input);
            if (ZSTD_isError(hint)) {
                switch (ZSTD_getErrorCode(hint)) {
                case ZSTD_error_frameParameter_windowTooLarge: return windowTooLarge();
                case ZSTD_error_memory_allocation: return failed(Status::OutOfMemory, "");
                default: return failed(Status::Corrupt, ZSTD_getErrorName(hint));
                }
            }
            frameDecoded_ += output.pos;
            if (declaresContentSize() && frameDecoded_ > header_.contentBytes())
                return failed(Status::Corrupt, "more content than its frame header declares");
            if (const Status status = deliver(output.pos); status != Status::Ok)
                return status;
            inFrame_ = hint != 0;
            if (hint == 0) {
                // A frame ended, decoded and flushed; whatever follows must begin the next.
                if (declaresContentSize() && frameDecoded_ != header_.contentBytes())
                    return failed(Status::Corrupt, "less content than its frame header declares");
                ++framesEnded_;
                frameStart_.restart();
                header_.restart();
                headerKnown_ = false;
                frameDecoded_ = 0;
                const std::string_view rest = coded.substr(input.pos);
                if (!frameStart_.accepts(rest))
                    return notAFrame();
                if (rest.empty()) {
                    frameBegins_ = true;
                    return Status::Ok;
                }
                if (const Status status = readHeader(rest); status != Status::Ok)
                    return status;
                input.size = input.pos + 1;
                continue;
            }
            if (input.pos == input.size && output.pos < output.size) {
                if (input.size == coded.size())
                    return Status::Ok;
                input.size = coded.size();
            }
        }
    }

    // Bytes of a next frame's magic that came without the rest leave a frame begun, too.
    Status end() override { return inFrame_ ? failed(Status::Unfinished, "") : Status::Ok; }

private:
    // Reads the current frame's header from `bytes`, the frame's next bytes, while it is not
    // complete; refuses the frame as soon as the header is.
    Status readHeader(std::string_view bytes)
    {
        if (headerKnown_)
            return Status::Ok;
        switch (header_.add(bytes)) {
        case ZstdFrameHeader::Reading::NeedMore: return Status::Ok;
        case ZstdFrameHeader::Reading::Reserved:
            return failed(Status::Corrupt, "a reserved bit is set in its frame header");
        case ZstdFrameHeader::Reading::Known: break;
        }
        headerKnown_ = true;
        if (!header_.skippable() && header_.windowBytes() > maxZstdWindowBytes)
            return windowTooLarge();
        return Status::Ok;
    }

    bool declaresContentSize() const
    {
        return headerKnown_ && !header_.skippable() && header_.contentSizeKnown();
    }

    Status windowTooLarge()
    {
        return failed(Status::Unsupported,
                      "its window is over " + std::to_string(maxZstdWindowBytes >> 20) + " MiB");
    }

    Status notAFrame()
    {
        if (framesEnded_ > 0)
            return trailingBytes();
        return failed(Status::Corrupt, "no zstd frame header");
    }

    ZSTD_DCtx* context_ = nullptr;
    FrameStart frameStart_;
    ZstdFrameHeader header_;
    bool headerKnown_ = false;
    std::uint64_t frameDecoded_ = 0;  // bytes the current frame has decoded to so far
    bool frameBegins_ = true;         // the next byte is a frame's first
    bool inFrame_ = false;
    std::size_t framesEnded_ = 0;
};

}  // namespace

ContentDecoder::ContentDecoder(std::span<const Coding> listed, Sink sink)
    : sinkStage_(std::make_unique<SinkStage>(std::move(sink)))
{
    // Built from the inside out: the first listed coding was applied first, so it is undone last
    // and hands its output to the sink.
    Stage* next = sinkStage_.get();
    for (const Coding coding : listed) {
        std::unique_ptr<Stage> stage;
        switch (coding) {
        case Coding::Gzip:
        case Coding::Deflate: stage = std::make_unique<ZlibStage>(coding, *next, detail_); break;
        case Coding::Brotli: stage = std::make_unique<BrotliStage>(*next, detail_); break;
        case Coding::Zstd: stage = std::make_unique<ZstdStage>(*next, detail_); break;
        }
        next = stage.get();
        stages_.push_back(std::move(stage));
    }
}

ContentDecoder::~ContentDecoder() = default;

Status ContentDecoder::settle(Status status)
{
    state_ = status;
    return status;
}

Status ContentDecoder::feed(std::string_view coded)
{
    if (state_ != Status::Ok)
        return state_;
    Stage& outermost = stages_.empty() ? *sinkStage_ : *stages_.back();
    return settle(outermost.take(coded));
}

Status ContentDecoder::finish()
{
    if (state_ != Status::Ok)
        return state_;
    // Outermost first: an inner stream can only be judged once the outer one has given it all.
    for (auto stage = stages_.rbegin(); stage != stages_.rend(); ++stage)
        if (const Status status = (*stage)->end(); status != Status::Ok)
            return settle(status);
    return Status::Ok;
}

}  // namespace download::engine
