#include "text/cp932.h"

#include "text/percent.h"
#include "text/utf8.h"

#include <cerrno>
#include <iconv.h>

namespace cp932 {
namespace {

struct Substitution {
    std::size_t skip;         // input bytes replaced
    std::string replacement;  // written in their place
};

// One glibc converter, closed when it goes. Conversion runs inside window events, where nothing
// could report a failure: a converter that cannot open (a C library without the code page)
// substitutes every sequence that is not plain ASCII, as for a character without a form.
class Converter {
public:
    Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~Converter()
    {
        if (usable())
            iconv_close(handle_);
    }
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
        while (inLeft > 0 && !usable()) {
            const bool ascii = static_cast<unsigned char>(*in) < 0x80;
            const Substitution substitution = ascii ? Substitution{1, std::string(in, 1)}
                                                    : substitute(std::string_view(in, inLeft));
            output += substitution.replacement;
            in += substitution.skip;
            inLeft -= substitution.skip;
        }
        while (inLeft > 0) {
            char* out = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t result = iconv(handle_, &in, &inLeft, &out, &outLeft);
            const int error = errno;
            output.append(buffer, static_cast<std::size_t>(out - buffer));
            if (result != static_cast<std::size_t>(-1) || error == E2BIG)
                continue;
            // EILSEQ, EINVAL, or anything else iconv may say: the sequence is substituted.
            const Substitution substitution = substitute(std::string_view(in, inLeft));
            output += substitution.replacement;
            in += substitution.skip;
            inLeft -= substitution.skip;
            iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        }
        return output;
    }

private:
    bool usable() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    iconv_t handle_;
};

}  // namespace

std::string fromUtf8(std::string_view utf8)
{
    Converter converter("CP932", "UTF-8");
    return converter.convert(utf8, [](std::string_view rest) {
        return Substitution{utf8::pieceAt(rest).length, "?"};
    });
}

std::string fromUtf8KeepingOthersAsUtf8(std::string_view utf8)
{
    Converter converter("CP932", "UTF-8");
    return converter.convert(utf8, [](std::string_view rest) {
        const utf8::Piece piece = utf8::pieceAt(rest);
        if (!piece.wellFormed)
            return Substitution{piece.length, "?"};
        std::string encoded;
        for (const char c : rest.substr(0, piece.length))
            percent::appendEncoded(encoded, static_cast<unsigned char>(c));
        return Substitution{piece.length, std::move(encoded)};
    });
}

std::string toUtf8(std::string_view cp932)
{
    Converter converter("UTF-8", "CP932");
    return converter.convert(cp932, [](std::string_view) {
        return Substitution{1, "\xEF\xBF\xBD"};
    });
}

}  // namespace cp932
