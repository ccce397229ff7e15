#pragma once
// The bytes of one message between the program and its download helper: fixed-width integers in
// the machine's own order (both ends are one build on one machine) and texts with their length in
// front. A reader that meets the message's end, or a length past it, fails from then on instead
// of reading what is not there, so a cut or forged message can only be refused, never misread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace download_helper {

class WireWriter {
public:
    void u8(std::uint8_t value) { raw(&value, sizeof value); }
    void u32(std::uint32_t value) { raw(&value, sizeof value); }
    void u64(std::uint64_t value) { raw(&value, sizeof value); }
    void i64(std::int64_t value) { raw(&value, sizeof value); }
    void text(std::string_view value);
    void optionalText(const std::optional<std::string>& value);

    const std::string& bytes() const { return bytes_; }

private:
    void raw(const void* data, std::size_t size);
    std::string bytes_;
};

class WireReader {
public:
    // Reads from `bytes`, which must outlive the reader.
    explicit WireReader(std::string_view bytes) : rest_(bytes) {}
    explicit WireReader(std::string&&) = delete;

    std::uint8_t u8() { return fixed<std::uint8_t>(); }
    std::uint32_t u32() { return fixed<std::uint32_t>(); }
    std::uint64_t u64() { return fixed<std::uint64_t>(); }
    std::int64_t i64() { return fixed<std::int64_t>(); }
    std::string text();
    std::optional<std::string> optionalText();

    // Whether every read so far found its bytes.
    bool ok() const { return ok_; }
    // Whether the message was read whole and exactly: no read failed, nothing is left over.
    bool finished() const { return ok_ && rest_.empty(); }

private:
    bool take(void* into, std::size_t size);
    template <typename Value>
    Value fixed()
    {
        Value value{};
        take(&value, sizeof value);
        return value;
    }

    std::string_view rest_;
    bool ok_ = true;
};

}  // namespace download_helper
