/*
 * Builds a request's URL text in two steps: the document path is split and encoded, then joined to
 * the scheme and authority. The authority's parts are copied as given; only path and query are
 * encoded here.
 */
#include "link/request_text.h"

#include "text/percent.h"

namespace download {

namespace {

bool needsEncoding(unsigned char byte)
{
    // "%" is not among these, so a typed "%20" stays as it is instead of becoming "%2520".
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

}  // namespace

RequestTarget requestTarget(std::string_view documentPath)
{
    // The fragment goes first, so a "?" inside it starts no query: "a#b?c" gives the path "/a" and
    // no query. Without a "#", find gives npos and the whole text stays.
    const std::string_view beforeFragment = documentPath.substr(0, documentPath.find('#'));
    const std::size_t question = beforeFragment.find('?');

    RequestTarget target;
    const std::string_view path = beforeFragment.substr(0, question);
    target.path.reserve(path.size() + 1);
    if (!path.starts_with('/'))
        target.path += '/';
    appendEncodingWhatCannotStand(target.path, path);
    if (question != std::string_view::npos) {
        target.query.emplace();
        appendEncodingWhatCannotStand(*target.query, beforeFragment.substr(question + 1));
    }
    return target;
}

std::string requestUrlText(Scheme scheme, const Authority& authority, std::string_view documentPath)
{
    const RequestTarget target = requestTarget(documentPath);
    std::string text = scheme == Scheme::Https ? "https://" : "http://";
    // An "@" with no user and no password names no one, and nothing of it is sent.
    if (!authority.user.empty() || authority.password) {
        text += authority.user;
        // Tested for presence, not content: a password that is present but empty still writes its
        // ":".
        if (authority.password) {
            text += ':';
            text += *authority.password;
        }
        text += '@';
    }
    text += authority.host;
    if (!authority.port.empty()) {
        text += ':';
        text += authority.port;
    }
    text += target.path;
    // An empty query is not sent.
    if (target.query && !target.query->empty()) {
        text += '?';
        text += *target.query;
    }
    return text;
}

}  // namespace download
