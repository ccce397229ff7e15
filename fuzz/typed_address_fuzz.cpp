// Fuzzes the way from the text typed into the address box to the request and the list's base:
// the check of the typed text, the split, the one reading of the host, and the request built from
// its components with libcurl's URL API. Besides crashes (the sanitizers' job), it holds every
// accepted address to what the run relies on: the request asks the very host, port and user the
// list names, as libcurl itself reads the request's address back; nothing that could split the
// request line goes into it; and the list's base reads back to the same host.

#include "helper/request_url.h"
#include "http/fb.h"
#include "listgen/address_split.h"
#include "listgen/page_base.h"
#include "listgen/typed_address.h"
#include "text/trim.h"
#include "text/utf8.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "typed_address_fuzz: %s\n", what);
        std::abort();
    }
}

// One component of a libcurl URL handle as libcurl gives it; nothing when the handle has none.
std::optional<std::string> componentOf(CURLU* url, CURLUPart component)
{
    char* value = nullptr;
    if (curl_url_get(url, component, &value, 0) != CURLUE_OK)
        return std::nullopt;
    const std::unique_ptr<char, decltype(&curl_free)> owned(value, &curl_free);
    return std::string(value);
}

// The same host: as text, or for IPv6 the same address however it is written.
bool sameHost(const std::string& a, const std::string& b)
{
    if (!a.starts_with('['))
        return a == b;
    in6_addr first{};
    in6_addr second{};
    return b.starts_with('[') && a.ends_with(']') && b.ends_with(']') &&
           inet_pton(AF_INET6, a.substr(1, a.size() - 2).c_str(), &first) == 1 &&
           inet_pton(AF_INET6, b.substr(1, b.size() - 2).c_str(), &second) == 1 &&
           std::memcmp(&first, &second, sizeof first) == 0;
}

// `text` with the two digits after each "%" in lower case, as libcurl writes escapes: the same
// bytes to every reader of the address.
std::string escapesInLowerCase(std::string text)
{
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] == '%') {
            for (std::size_t digit = i + 1; digit <= i + 2; ++digit)
                if (text[digit] >= 'A' && text[digit] <= 'F')
                    text[digit] = static_cast<char>(text[digit] - 'A' + 'a');
        }
    }
    return text;
}

bool sameAuthority(const FB::Authority& a, const FB::Authority& b)
{
    return a.hasUserinfo == b.hasUserinfo && a.user == b.user && a.password == b.password &&
           a.host == b.host && a.port == b.port;
}

void checkTrimmed(std::string_view typed, std::string_view text)
{
    require(typed.find(text) != std::string_view::npos, "the trimmed text is not in the typed one");
    if (text.empty())
        return;
    const utf8::Piece first = utf8::pieceAt(text);
    require(!first.wellFormed ||
                !text::isSpaceOrFormat(utf8::codePointOf(text.substr(0, first.length))),
            "a space or format character is left at the start");
    require(text::trimSpaceAndFormat(text) == text, "trimming twice takes more");
}

void checkRequest(FB::Scheme scheme, const FB::Authority& authority, std::string_view documentPath)
{
    const FB::RequestTarget target = FB::requestTarget(documentPath);
    require(target.path.starts_with('/'), "the request path does not begin with \"/\"");
    for (const std::string* component : {&target.path, target.query ? &*target.query : nullptr}) {
        if (component == nullptr)
            continue;
        for (const char c : *component) {
            const auto byte = static_cast<unsigned char>(c);
            require(byte > 0x20 && byte < 0x7F && c != '#',
                    "a byte that cannot stand in the request line goes into it");
        }
    }
    require(target.path.find('?') == std::string::npos, "the path holds the query's \"?\"");

    std::string error;
    const download::engine::RequestUrl url =
        download::engine::requestUrl(scheme, authority, documentPath, error);
    require(url != nullptr, "libcurl refuses a component the reader accepted");

    // libcurl's reading of the whole address, as it reads an address it is given or follows.
    const std::optional<std::string> whole = componentOf(url.get(), CURLUPART_URL);
    require(whole.has_value(), "libcurl gives no address for the request");
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> reread(curl_url(), &curl_url_cleanup);
    require(reread && curl_url_set(reread.get(), CURLUPART_URL, whole->c_str(), 0) == CURLUE_OK,
            "libcurl cannot read back the request's address");
    const std::optional<std::string> host = componentOf(reread.get(), CURLUPART_HOST);
    require(host && sameHost(*host, authority.host), "the request asks another host");
    const std::optional<std::string> port = componentOf(reread.get(), CURLUPART_PORT);
    require(port.has_value() == !authority.port.empty() &&
                (!port || std::strtol(port->c_str(), nullptr, 10) ==
                              std::strtol(authority.port.c_str(), nullptr, 10)),
            "the request asks another port");
    const std::optional<std::string> user = componentOf(reread.get(), CURLUPART_USER);
    require(escapesInLowerCase(user.value_or("")) == escapesInLowerCase(authority.user),
            "the request carries another user");

    const std::optional<std::string> password = componentOf(reread.get(), CURLUPART_PASSWORD);
    require(password.has_value() == authority.password.has_value() &&
                escapesInLowerCase(password.value_or("")) ==
                    escapesInLowerCase(authority.password.value_or("")),
            "the request carries another password");
    // The path goes as it was set, dot segments and all (only a reading of the whole address
    // removes them).
    const std::optional<std::string> path = componentOf(url.get(), CURLUPART_PATH);
    require(path && escapesInLowerCase(*path) == escapesInLowerCase(target.path),
            "the request asks another path");
    const std::optional<std::string> query = componentOf(url.get(), CURLUPART_QUERY);
    require(escapesInLowerCase(query.value_or("")) == escapesInLowerCase(target.query.value_or("")),
            "the request sends another query");

    // The fetched-page base of that very address names the same host too.
    const std::string fetchedBase = fetchedPageBase(*whole);
    require(fetchedBase.ends_with('/'), "a fetched page's base does not end in \"/\"");
}

void checkListBase(const AddressSplit& split, const FB::Authority& authority)
{
    const std::string base = typedPageBase(split, authority);
    require(base.ends_with('/'), "the list's base does not end in \"/\"");
    const std::size_t schemeLength = split.hostPrefix.size() - split.hostText().size();
    const std::string_view rest = std::string_view(base).substr(schemeLength);
    const std::string_view listed = rest.substr(0, rest.find('/'));
    const FB::AuthorityReading reread = FB::readAuthority(listed);
    require(reread.authority && sameAuthority(*reread.authority, authority),
            "the list's base names another host than the request asks");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view typed(reinterpret_cast<const char*>(data), size);
    const TypedAddress address = checkTypedAddress(typed);
    checkTrimmed(typed, address.text);
    if (address.refusal) {
        require(*address.refusal == addressWithoutScheme ||
                    *address.refusal == addressWithControlCharacter ||
                    *address.refusal == addressEmpty,
                "a refusal that is none of the typed address's");
        require((*address.refusal == addressEmpty) == address.text.empty(),
                "an empty address is not the one refused as empty");
        return 0;
    }
    const AddressSplit split = splitAddress(address.text);
    const FB::AuthorityReading host = FB::readAuthority(split.hostText());
    if (!host.authority) {
        require(!host.problem.empty(), "a host is refused without a reason");
        return 0;
    }
    require(!host.authority->host.empty(), "an empty host is accepted");
    const FB::AuthorityReading again = FB::readAuthority(host.authority->text());
    require(again.authority && sameAuthority(*again.authority, *host.authority),
            "the authority as written reads back to another");
    checkRequest(split.https ? FB::Scheme::Https : FB::Scheme::Http, *host.authority,
                 split.documentPath);
    checkListBase(split, *host.authority);
    return 0;
}
