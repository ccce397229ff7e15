// The authority of an address, read by the one reader the request and the list share: what it
// keeps, what it converts, and what it refuses with the character at fault.

#include "link/authority.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct ReadCase {
    std::string typed;
    // Read: the host the request asks, and the whole authority as the list writes it.
    std::string host;
    std::string text;
    // Refused: a piece of the reason (the character at fault as U+XXXX).
    std::string problem;
};

TEST(ReadAuthority, ReadsEachPartByItsOwnRulesAndRefusesTheRest)
{
    const ReadCase cases[] = {
        {"a", "a", "a", ""},
        {"Example.COM:8080", "Example.COM", "Example.COM:8080", ""},
        {"127.0.0.1:65535", "127.0.0.1", "127.0.0.1:65535", ""},
        {"under_score.example.", "under_score.example.", "under_score.example.", ""},
        {"[::1]:81", "[::1]", "[::1]:81", ""},
        {"[2001:db8::7]", "[2001:db8::7]", "[2001:db8::7]", ""},
        {"user:pa%24s;=@a:1", "a", "user:pa%24s;=@a:1", ""},
        {"@a", "a", "@a", ""},
        // International names: the ASCII form, for the request and the list alike.
        {"\u4F8B\u3048.\u30C6\u30B9\u30C8:81", "xn--r8jz45g.xn--zckzah",
         "xn--r8jz45g.xn--zckzah:81", ""},
        {"B\u00FCcher.example", "xn--bcher-kva.example", "xn--bcher-kva.example", ""},
        {"\uFF21\uFF22.example", "ab.example", "ab.example", ""},  // full-width letters
        {"a\u3002example", "a.example", "a.example", ""},          // ideographic full stop
        // What the mapping deletes leaves a name both agree on.
        {"loc\u200Balhost.example", "localhost.example", "localhost.example", ""},
        {"loc\u00ADal\uFEFFhost\u2060.example", "localhost.example", "localhost.example", ""},
        // Another host behind a character the old readings disagreed on.
        {"good.example\\@evil.example", "", "", "U+005C"},
        {"evil.example#@good.example", "", "", "U+0023"},
        {"a@b@c", "", "", "U+0040"},
        {"u\u00E9@a", "", "", "U+00E9"},
        {"u%4@a", "", "", "U+0025"},
        // Full-width and other look-alikes that libidn2 turns into ASCII punctuation.
        {"127.0.0.1\uFF1A8080", "", "", "U+FF1A"},
        {"a.example\uFF0Fb:80", "", "", "U+FF0F"},
        {"evil.example\uFF20good.example", "", "", "U+FF20"},
        {"a\uFF03b", "", "", "U+FF03"},
        {"a\uFF1Fb", "", "", "U+FF1F"},
        {"a\uFF05b", "", "", "U+FF05"},
        {"a\uFF3Cb", "", "", "U+FF3C"},
        {"a\u3000b", "", "", "U+3000"},
        {"a\u00A0b", "", "", "U+00A0"},
        {"\u4F8B\\b", "", "", "U+005C"},
        {"a\u200Fb", "", "", "U+200F"},
        // Percent signs and other characters no host name holds.
        {"127.0.0.1%2F", "", "", "U+0025"},
        {"a%41", "", "", "U+0025"},
        {"[fe80::1%25eth0]", "", "", "U+0025"},
        {"a b", "", "", "U+0020"},
        {"a\\b", "", "", "U+005C"},
        {"a\xFF", "", "", "U+FFFD"},
        {"", "", "", "no host"},
        {"@", "", "", "no host"},
        {":80", "", "", "no host"},
        {"a..b", "", "", "label of 0"},
        {std::string(64, 'a') + ".b", "", "", "label of 64"},
        // IPv4 in other forms than the dotted quad: libcurl would name another host text.
        {"1", "", "", "IPv4"},
        {"127.1", "", "", "IPv4"},
        {"0x7f.0.0.1", "", "", "IPv4"},
        {"0177.0.0.1", "", "", "IPv4"},
        {"127.0.0.01", "", "", "IPv4"},
        {"256.0.0.1", "", "", "IPv4"},
        {"\uFF11\uFF12\uFF17.1", "", "", "IPv4"},
        {"1.2.3.4.5.example", "1.2.3.4.5.example", "1.2.3.4.5.example", ""},
        {"0xdead.example", "0xdead.example", "0xdead.example", ""},
        {"[::1", "", "", "not an IPv6"},
        {"[::1]x", "", "", "not an IPv6"},
        {"[1.2.3.4]", "", "", "not an IPv6"},
        // Ports: ASCII digits for 1 to 65535, and never an empty one.
        {"a:", "", "", "missing"},
        {"a:0", "", "", "1 to 65535"},
        {"a:65536", "", "", "1 to 65535"},
        {"a:99999999999999999999", "", "", "1 to 65535"},
        {"a:8x", "", "", "U+0078"},
        {"a:\uFF18\uFF10", "", "", "U+FF18"},
        {"a:b:80", "", "", "U+003A"},
        {"[::1]:", "", "", "missing"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.typed);
        const download::AuthorityReading reading = download::readAuthority(c.typed);
        if (c.problem.empty()) {
            ASSERT_TRUE(reading.authority) << reading.problem;
            EXPECT_EQ(reading.authority->host, c.host);
            EXPECT_EQ(reading.authority->text(), c.text);
        } else {
            EXPECT_FALSE(reading.authority);
            EXPECT_NE(reading.problem.find(c.problem), std::string::npos) << reading.problem;
        }
    }
}

TEST(ReadAuthority, KeepsUserAndPasswordApartAsTyped)
{
    const download::AuthorityReading reading = download::readAuthority("us%41r:p:w@a:81");
    ASSERT_TRUE(reading.authority);
    EXPECT_EQ(reading.authority->user, "us%41r");
    EXPECT_EQ(reading.authority->password, "p:w");
    EXPECT_EQ(reading.authority->port, "81");

    const download::AuthorityReading noPassword = download::readAuthority("user@a");
    ASSERT_TRUE(noPassword.authority);
    EXPECT_EQ(noPassword.authority->user, "user");
    EXPECT_EQ(noPassword.authority->password, std::nullopt);
}

}  // namespace
