// The length an answer declares, from all of its Content-Length lines.

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "helper/declared_length.h"

namespace {

using download::engine::DeclaredLength;
using Kind = DeclaredLength::Kind;

TEST(DeclaredLength, OneValueHoweverRepeatedIsTheLengthAndDifferingOnesAreRefused)
{
    struct Case {
        std::vector<std::string_view> lines;
        Kind kind;
        std::uint64_t bytes = 0;
    };
    const std::vector<Case> cases = {
        {{}, Kind::None},
        {{"17"}, Kind::One, 17},
        {{"0"}, Kind::One, 0},
        {{"17", "17"}, Kind::One, 17},
        {{"17, 17"}, Kind::One, 17},
        {{" 17 ,\t17 ", "17"}, Kind::One, 17},
        {{"017", "17"}, Kind::One, 17},  // the same decimal value
        {{"18446744073709551615"}, Kind::One, 18446744073709551615ull},
        {{"17", "5"}, Kind::Contradictory},
        {{"17, 5"}, Kind::Contradictory},
        {{"5", "5, 17"}, Kind::Contradictory},
        {{"5, abc"}, Kind::Contradictory},  // libcurl would take the 5
        {{"5", ""}, Kind::Contradictory},
        {{"5,"}, Kind::Contradictory},
        {{"-5", "5"}, Kind::Contradictory},
        {{"18446744073709551616", "0"}, Kind::Contradictory},  // too large to be a length
        // One value that is no number: libcurl ignores it and reads to the connection's end.
        {{"abc"}, Kind::None},
        {{""}, Kind::None},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (std::string_view line : c.lines)
            shown += "[" + std::string(line) + "]";
        SCOPED_TRACE(shown);
        const DeclaredLength declared = download::engine::readDeclaredLength(c.lines);
        EXPECT_EQ(declared.kind, c.kind);
        if (c.kind == Kind::One) {
            EXPECT_EQ(declared.bytes, c.bytes);
        }
        if (c.kind == Kind::Contradictory) {
            for (std::string_view line : c.lines)
                EXPECT_NE(declared.detail.find("\"" + std::string(line) + "\""), std::string::npos)
                    << declared.detail;
        } else {
            EXPECT_TRUE(declared.detail.empty());
        }
    }
}

}  // namespace
