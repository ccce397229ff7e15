/*
 * Turns values into one run of bytes and takes them back out. No field carries a tag or type, so
 * the reader must ask for the same kinds in the order they were written.
 */
#include "link/helper_wire.h"

#include <cstring>

namespace download_helper {

void WireWriter::raw(const void* data, std::size_t size)
{
    bytes_.append(static_cast<const char*>(data), size);
}

void WireWriter::text(std::string_view value)
{
    u64(value.size());
    bytes_.append(value);
}

void WireWriter::optionalText(const std::optional<std::string>& value)
{
    u8(value ? 1 : 0);
    if (value)
        text(*value);
}

bool WireReader::take(void* into, std::size_t size)
{
    if (!ok_ || rest_.size() < size) {
        ok_ = false;
        // Zeroed so that a caller checking only at the end works with zeros, not leftovers.
        std::memset(into, 0, size);
        return false;
    }
    std::memcpy(into, rest_.data(), size);
    rest_.remove_prefix(size);
    return true;
}

std::string WireReader::text()
{
    const std::uint64_t length = u64();
    // Checked before the cast and the copy, so a huge length allocates nothing.
    if (!ok_ || length > rest_.size()) {
        ok_ = false;
        return {};
    }
    std::string value(rest_.substr(0, static_cast<std::size_t>(length)));
    rest_.remove_prefix(static_cast<std::size_t>(length));
    return value;
}

std::optional<std::string> WireReader::optionalText()
{
    const std::uint8_t present = u8();
    // A flag above 1 fails the reader; ok() tells that from an absent text.
    if (!ok_ || present > 1) {
        ok_ = false;
        return std::nullopt;
    }
    if (present == 0)
        return std::nullopt;
    return text();
}

}  // namespace download_helper
