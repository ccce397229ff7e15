#pragma once
// Percent-encoding as addresses carry it: "%" and two upper-case hexadecimal digits per byte.

#include <string>

namespace percent {

inline void appendEncoded(std::string& text, unsigned char byte)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    text += '%';
    text += hexDigits[byte >> 4];
    text += hexDigits[byte & 0x0F];
}

}  // namespace percent
