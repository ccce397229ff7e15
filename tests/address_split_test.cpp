#include "listgen/address_split.h"
#include "listgen/page_base.h"
#include "listgen/typed_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct SplitCase {
    std::string address;
    std::string hostText;
    std::string documentPath;
    std::string baseAddress;
    bool https;
};

void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << '"' << c.address << '"';
}

class SplitAddressTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitAddressTest, GivesHostPathAndBase)
{
    const SplitCase& c = GetParam();
    const AddressSplit split = splitAddress(c.address);
    EXPECT_EQ(split.hostText(), c.hostText);
    EXPECT_EQ(split.hostPrefix, (c.https ? "https://" : "http://") + c.hostText);
    EXPECT_EQ(split.documentPath, c.documentPath);
    EXPECT_EQ(split.baseAddress, c.baseAddress);
    EXPECT_EQ(split.https, c.https);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, SplitAddressTest,
    testing::Values(
        // The examples every split must give.
        SplitCase{"http://a/b/c.html", "a", "/b/c.html", "http://a/b/", false},
        SplitCase{"http://a/", "a", "/", "http://a/", false},
        SplitCase{"http://a/b/", "a", "/b/", "http://a/b/", false},
        SplitCase{"http://a:81/b.html", "a:81", "/b.html", "http://a:81/", false},
        SplitCase{"http://a/cgi?u=/p/q", "a", "/cgi?u=/p/q", "http://a/cgi?u=/p/", false},
        SplitCase{"HTTP://a/b.html", "a", "/b.html", "HTTP://a/", false},
        // Positions, not syntax: a leading blank shifts everything by one, and the first seven
        // bytes are skipped whatever they are.
        SplitCase{" http://a/b", "", "/a/b", " http://a/", false},
        SplitCase{"abcdefgh/p.html", "h", "/p.html", "abcdefgh/", false},
        SplitCase{"ftp://x/y/z.html", "", "/y/z.html", "ftp://x/y/", false},
        // Bytes go with the host and the path unchanged: blanks, upper case, code page 932.
        SplitCase{"http://Host Name/\x83\x65\x83\x58\x83\x67/a b.html", "Host Name",
                  "/\x83\x65\x83\x58\x83\x67/a b.html",
                  "http://Host Name/\x83\x65\x83\x58\x83\x67/", false},
        // https is fetched over TLS from the host after the eighth byte, in any case.
        SplitCase{"https://a/b.html", "a", "/b.html", "https://a/", true},
        SplitCase{"HTTPS://a:8443/d/", "a:8443", "/d/", "HTTPS://a:8443/d/", true},
        SplitCase{"https://a", "a", "index.html", "https://a/", true},
        // No "/" after the host: the host's index, and the address itself as the directory.
        SplitCase{"http://a", "a", "index.html", "http://a/", false},
        SplitCase{"http://", "", "index.html", "http:///", false},
        // Shorter than the scheme: no host at all.
        SplitCase{"", "", "", "/", false}, SplitCase{"a/b", "", "", "a/b/", false}));

struct TypedCase {
    const char* typed;
    std::string text;  // after trimming
    std::optional<std::string_view> refusal;
};

TEST(CheckTypedAddress, TrimsThenRefusesWhatWouldAskAHostNobodyNamed)
{
    const TypedCase cases[] = {
        {"http://a/b.html", "http://a/b.html", std::nullopt},
        {"HTTPS://a/b.html", "HTTPS://a/b.html", std::nullopt},
        // Pasted with whitespace around it.
        {" \thttp://a/b.html\r\n", "http://a/b.html", std::nullopt},
        {"\xE3\x80\x80http://a/\xE6\x97\xA5.html\xE3\x80\x80", "http://a/\xE6\x97\xA5.html",
         std::nullopt},
        // What a paste brings along unseen: every Unicode space and format character at either
        // end goes (zero-width space, bidi marks, no-break space, byte order mark, word joiner,
        // soft hyphen, a tag character); inside, they stay.
        {"\u200Bhttp://a/b.html", "http://a/b.html", std::nullopt},
        {"http://a/b.html\u200F", "http://a/b.html", std::nullopt},
        {"\u00A0\uFEFFhttp://a/b.html\u2060\u00AD\u00A0", "http://a/b.html", std::nullopt},
        {"\u202Ehttp://a/b.html\u2066\u2069\U000E0041\u3000\u0085", "http://a/b.html",
         std::nullopt},
        {"http://a/\u200Bb.html", "http://a/\u200Bb.html", std::nullopt},
        // Neighbours of the table's ranges are not trimmed.
        {"\u061Bhttp://a/\u2065", "\u061Bhttp://a/\u2065", addressWithoutScheme},
        {"http://a/\u2030", "http://a/\u2030", std::nullopt},
        // A byte that starts no character is not taken for one.
        {"http://a/\xE2\x80", "http://a/\xE2\x80", std::nullopt},
        {"\x80http://a/", "\x80http://a/", addressWithoutScheme},
        // Nothing typed, or only whitespace: asked for, before the scheme.
        {"\n\n", "", addressEmpty},
        {"", "", addressEmpty},
        {" \xE3\x80\x80\t", "", addressEmpty},
        // No scheme: the old rule took the first seven bytes for one and asked "mple.com".
        {"www.example.com/x.html", "www.example.com/x.html", addressWithoutScheme},
        {"127.0.0.1:8080/x.html", "127.0.0.1:8080/x.html", addressWithoutScheme},
        {"ftp://127.0.0.1/", "ftp://127.0.0.1/", addressWithoutScheme},
        {"http:/a/b.html", "http:/a/b.html", addressWithoutScheme},
        {"httpx://a/", "httpx://a/", addressWithoutScheme},
        // Control characters inside are refused, not trimmed; the scheme is checked first.
        {"http://a/dir\nname/b.html", "http://a/dir\nname/b.html", addressWithControlCharacter},
        {"http://a/b\x7F.html", "http://a/b\x7F.html", addressWithControlCharacter},
        {"http://a/b\t.html", "http://a/b\t.html", addressWithControlCharacter},
        {"www.a/\n", "www.a/", addressWithoutScheme},
    };
    for (const TypedCase& c : cases) {
        const TypedAddress address = checkTypedAddress(c.typed);
        EXPECT_EQ(address.text, c.text) << '"' << c.typed << '"';
        EXPECT_EQ(address.refusal, c.refusal) << '"' << c.typed << '"';
        // Every address here that passes names host "a"; what is refused is not split.
        if (c.refusal)
            EXPECT_EQ(address.split.hostPrefix, "") << '"' << c.typed << '"';
        else
            EXPECT_EQ(address.split.hostText(), "a") << '"' << c.typed << '"';
    }
}

// The list's base: the typed address's directory with its host as the request asks it, or the
// directory of the address a redirect led to.
TEST(PageBase, IsTheDirectoryOfThePageWithTheHostThatWasAsked)
{
    const std::pair<std::string, std::string> typed[] = {
        {"http://a/b/c.html", "http://a/b/"},
        {"HTTP://Host.Example:81/b.html", "HTTP://Host.Example:81/"},
        {"http://u:p@a/cgi?u=/p/q", "http://u:p@a/cgi?u=/p/"},
        {"http://\u4F8B\u3048.\u30C6\u30B9\u30C8:81/d/p.html",
         "http://xn--r8jz45g.xn--zckzah:81/d/"},
        {"https://\u4F8B\u3048", "https://xn--r8jz45g/"},
        {"http://exa\u200Bmple.test/d/", "http://example.test/d/"},
    };
    for (const auto& [address, base] : typed) {
        SCOPED_TRACE(address);
        const AddressSplit split = splitAddress(address);
        const FB::AuthorityReading host = FB::readAuthority(split.hostText());
        ASSERT_TRUE(host.authority) << host.problem;
        EXPECT_EQ(typedPageBase(split, *host.authority), base);
    }

    const std::pair<std::string, std::string> fetched[] = {
        {"http://127.0.0.1:81/gallery/", "http://127.0.0.1:81/gallery/"},
        {"http://h/a/b.html?x=/y/z#f/g", "http://h/a/"},
        {"http://h/a#b/c", "http://h/"},
        {"http://h/a?b#c/d", "http://h/"},
        {"http://h", "http://h/"},
        {"https://user:pw@H.example:8443/x/y", "https://user:pw@H.example:8443/x/"},
        // libcurl keeps a redirect's host as the server wrote it: the list has its ASCII form.
        {"http://\u4F8B\u3048.\u30C6\u30B9\u30C8/d/p.html", "http://xn--r8jz45g.xn--zckzah/d/"},
    };
    for (const auto& [address, base] : fetched) {
        SCOPED_TRACE(address);
        EXPECT_EQ(fetchedPageBase(address), base);
    }
}

}  // namespace
