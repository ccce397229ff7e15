#include "http/readable_text.h"

namespace FB::detail {

namespace {

// Length of the well-formed UTF-8 sequence of two or more bytes at the start of `text`, or 0.
size_t utf8SequenceLength(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

}  // namespace

std::string readableText(std::string_view text)
{
    std::string readable;
    readable.reserve(text.size());
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text[0]);
        size_t length = 1;
        if (byte >= 0x20 && byte < 0x7F) {
            readable += text[0];
        } else if (byte >= 0x80 && (length = utf8SequenceLength(text)) > 0) {
            readable.append(text.substr(0, length));
        } else {
            readable += '?';
            length = 1;
        }
        text.remove_prefix(length);
    }
    return readable;
}

}  // namespace FB::detail
