/*
 * Turns a scheme, an authority and a document path into a libcurl URL handle. requestTarget splits
 * the document path and escapes the bytes that cannot stand in a request; requestUrl then sets the
 * components one by one on a fresh handle. The caller gets either a handle with each needed
 * component set, or null with `error` filled.
 */
#include "http/request_url.h"

#include "text/percent.h"

namespace FB::detail {

namespace {

// "%" (0x25) is not among these bytes, so a typed "%41" passes unchanged. NUL is, so a path
// holding one is not cut short at c_str() later.
bool needsEncoding(unsigned char byte)
{
    return byte <= 0x20 || byte >= 0x7F;
}

void appendEncodingWhatCannotStand(std::string& out, std::string_view component)
{
    for (char c : component) {
        const auto byte = static_cast<unsigned char>(c);
        if (needsEncoding(byte)) {
            percent::appendEncoded(out, byte);
        } else {
            out += c;
        }
    }
}

// Sets one component of `url` as it stands, naming the component libcurl refuses.
bool setComponent(CURLU* url, CURLUPart component, const char* name, const std::string& value,
                  std::string& error)
{
    // Flags of 0 leave out CURLU_URLENCODE: libcurl would otherwise escape the "%" of escapes
    // already written.
    if (const CURLUcode code = curl_url_set(url, component, value.c_str(), 0); code != CURLUE_OK) {
        error = std::string("cannot build the request's address (") + name +
                "): " + curl_url_strerror(code);
        return false;
    }
    return true;
}

}  // namespace

RequestTarget requestTarget(std::string_view documentPath)
{
    // The fragment goes first, so a "?" after the "#" starts no query: "a b?x#y?z" gives the path
    // "/a%20b" and the query "x".
    const std::string_view beforeFragment = documentPath.substr(0, documentPath.find('#'));
    const std::size_t question = beforeFragment.find('?');

    RequestTarget target;
    const std::string_view path = beforeFragment.substr(0, question);
    target.path.reserve(path.size() + 1);
    if (!path.starts_with('/'))
        target.path += '/';
    appendEncodingWhatCannotStand(target.path, path);
    // A "?" with nothing after it gives an empty query, not an absent one; requestUrl sets
    // neither.
    if (question != std::string_view::npos) {
        target.query.emplace();
        appendEncodingWhatCannotStand(*target.query, beforeFragment.substr(question + 1));
    }
    return target;
}

RequestUrl requestUrl(Scheme scheme, const Authority& authority, std::string_view documentPath,
                      std::string& error)
{
    RequestUrl url(curl_url(), &curl_url_cleanup);
    if (!url) {
        error = "cannot build the request's address (out of memory)";
        return url;
    }
    const RequestTarget target = requestTarget(documentPath);
    // The chain stops at the first refusal, so `error` names that component. A password without a
    // user name still sets the empty user.
    const bool built =
        setComponent(url.get(), CURLUPART_SCHEME, "scheme",
                     scheme == Scheme::Https ? "https" : "http", error) &&
        setComponent(url.get(), CURLUPART_HOST, "host", authority.host, error) &&
        (authority.port.empty() ||
         setComponent(url.get(), CURLUPART_PORT, "port", authority.port, error)) &&
        ((authority.user.empty() && !authority.password) ||
         setComponent(url.get(), CURLUPART_USER, "user", authority.user, error)) &&
        (!authority.password ||
         setComponent(url.get(), CURLUPART_PASSWORD, "password", *authority.password, error)) &&
        setComponent(url.get(), CURLUPART_PATH, "path", target.path, error) &&
        (!target.query || target.query->empty() ||
         setComponent(url.get(), CURLUPART_QUERY, "query", *target.query, error));
    // Frees the half-built handle, so that null alone tells the caller of the failure.
    if (!built)
        url.reset();
    return url;
}

}  // namespace FB::detail
