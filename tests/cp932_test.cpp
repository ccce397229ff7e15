#include "text/cp932.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* what;
    std::string utf8;
    std::string cp932;
};

// Texts that have a code-page-932 form, both ways.
TEST(Cp932, ConvertsBothWaysWhereAFormExists)
{
    const Case cases[] = {
        {"ASCII passes unchanged", "http://a/b.jpg", "http://a/b.jpg"},
        {"kanji and kana are double bytes", "日本語の", "\x93\xfa\x96\x7b\x8c\xea\x82\xcc"},
        {"half-width katakana are single bytes", "ｱｲｳ", "\xb1\xb2\xb3"},
        {"the ideographic space", "　", "\x81\x40"},
        {"the captions of the main window", "実行", "\x8e\xc0\x8d\x73"},
        {"a vendor extension (circled digit one)", "①", "\x87\x40"},
        {"a full-width tilde", "～", "\x81\x60"},
        {"the empty text", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cp932::fromUtf8(c.utf8), c.cp932) << c.what;
        EXPECT_EQ(cp932::toUtf8(c.cp932), c.utf8) << c.what;
    }
}

TEST(Cp932, OneQuestionMarkPerCharacterWithoutAFormOrBrokenPiece)
{
    const Case cases[] = {
        {"accented Latin letter", "caf\xc3\xa9", "caf?"},
        {"emoji outside the BMP",
         "a\xf0\x9f\x98\x80"
         "b",
         "a?b"},
        {"two unmappable characters in a row", "\xc3\xa9\xf0\x9f\x98\x80", "??"},
        {"unmappable between kanji", "日\xc3\xa9本", "\x93\xfa?\x96\x7b"},
        {"stray continuation byte",
         "a\x80"
         "b",
         "a?b"},
        {"byte that never starts UTF-8",
         "a\xff"
         "b",
         "a?b"},
        {"sequence cut short inside the text",
         "a\xe6\x97"
         "b",
         "a?b"},
        {"sequence cut short at the end", "ab\xe6\x97", "ab?"},
        {"overlong encoding of '/'", "\xc0\xaf", "??"},
        {"encoded surrogate", "\xed\xa0\x80", "???"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cp932::fromUtf8(c.utf8), c.cp932) << c.what;
}

TEST(Cp932, KeepingOthersPercentEncodesTheUtf8OfCharactersWithoutAForm)
{
    const Case cases[] = {
        {"a letter without a form", "\xc3\xbc", "%C3%BC"},
        {"an emoji outside the BMP", "\xf0\x9f\x98\x80", "%F0%9F%98%80"},
        {"a Japanese character with a form stays code page 932", "日", "\x93\xfa"},
        {"mixed",
         "http://\xc3\xbc.jp/日\xf0\x9f\x98\x80"
         "a",
         "http://%C3%BC.jp/\x93\xfa%F0%9F%98%80a"},
        {"a percent sign typed stays as it is", "%41", "%41"},
        {"malformed UTF-8 still becomes a question mark",
         "a\xe6\x97"
         "b\xff",
         "a?b?"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cp932::fromUtf8KeepingOthersAsUtf8(c.utf8), c.cp932) << c.what;
}

TEST(Cp932, BytesThatStartNoCharacterBecomeReplacementCharacters)
{
    const std::string replacement = "\xef\xbf\xbd";
    struct Decoding {
        const char* what;
        std::string cp932;
        std::string utf8;
    };
    const Decoding cases[] = {
        {"byte never used",
         "a\xfd"
         "b",
         "a" + replacement + "b"},
        {"lead byte at the end", "ab\x82", "ab" + replacement},
        {"lead byte before a byte that cannot follow it",
         "\x82\x20"
         "c",
         replacement + " c"},
    };
    for (const Decoding& c : cases)
        EXPECT_EQ(cp932::toUtf8(c.cp932), c.utf8) << c.what;
}

TEST(Cp932, LongTextsConvertWhole)
{
    std::string utf8;
    std::string cp932;
    for (int i = 0; i < 5000; ++i) {
        utf8 += "日a";
        cp932 += "\x93\xfa"
                 "a";
    }
    EXPECT_EQ(cp932::fromUtf8(utf8), cp932);
    EXPECT_EQ(cp932::toUtf8(cp932), utf8);
}

}  // namespace
