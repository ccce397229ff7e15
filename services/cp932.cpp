#include "services/cp932.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <stdexcept>

namespace FE {
namespace {

struct Substitution {
    std::size_t skip;              // input bytes replaced
    std::string_view replacement;  // written in their place
};

// One open glibc converter, closed when it goes.
class Converter {
public:
    Converter(const char* to, const char* from) : handle_(iconv_open(to, from))
    {
        if (handle_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " +
                                     to + ": " + std::strerror(errno));
    }
    ~Converter() { iconv_close(handle_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts `input`; where iconv stops at a sequence it cannot take (malformed, cut short, or
    // without a form in the target), `substitute` says what to skip and what to write instead.
    template <typename Substitute>
    std::string convert(std::string_view input, Substitute substitute)
    {
        std::string output;
        output.reserve(input.size() + input.size() / 2);
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        char buffer[4096];
        while (inLeft > 0) {
            char* out = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t result = iconv(handle_, &in, &inLeft, &out, &outLeft);
            const int error = errno;
            output.append(buffer, static_cast<std::size_t>(out - buffer));
            if (result != static_cast<std::size_t>(-1) || error == E2BIG)
                continue;
            if (error != EILSEQ && error != EINVAL)
                throw std::runtime_error(std::string("iconv failed: ") + std::strerror(error));
            const Substitution substitution = substitute(std::string_view(in, inLeft));
            output += substitution.replacement;
            in += substitution.skip;
            inLeft -= substitution.skip;
            iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        }
        return output;
    }

private:
    iconv_t handle_;
};

bool inRange(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

// The length of the UTF-8 character at the start of `text` when it is well formed; otherwise the
// length of its longest start that could still begin one (at least 1), the piece a decoder
// replaces by one U+FFFD.
std::size_t utf8PieceLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    if (inRange(lead, 0xC2, 0xDF))
        length = 2;
    else if (inRange(lead, 0xE0, 0xEF))
        length = 3;
    else if (inRange(lead, 0xF0, 0xF4))
        length = 4;
    else
        return 1;
    // The second byte's range excludes overlong forms, surrogates and code points past U+10FFFF.
    const unsigned char secondLow = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char secondHigh = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    std::size_t taken = 1;
    while (taken < length && taken < text.size() &&
           inRange(byte(taken), taken == 1 ? secondLow : 0x80, taken == 1 ? secondHigh : 0xBF))
        ++taken;
    return taken;
}

}  // namespace

std::string utf8ToCp932(std::string_view utf8)
{
    Converter converter("CP932", "UTF-8");
    return converter.convert(utf8, [](std::string_view rest) {
        return Substitution{utf8PieceLength(rest), "?"};
    });
}

std::string cp932ToUtf8(std::string_view cp932)
{
    Converter converter("UTF-8", "CP932");
    return converter.convert(cp932, [](std::string_view) {
        return Substitution{1, "\xEF\xBF\xBD"};
    });
}

}  // namespace FE
