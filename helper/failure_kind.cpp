#include "helper/failure_kind.h"

namespace download::engine {

namespace {

// libcurl reports a chain it cannot trust and a name the certificate does not carry with one code;
// the certificate check's result tells them apart. A chain that fails stops the handshake, and its
// own error is the result. libcurl checks the name itself, after a handshake the chain passed and
// before it records the chain's result, so a wrong name leaves the result at "not yet verified"
// (or OK, or OpenSSL's own name mismatch, where OpenSSL checks the name).
FailureKind certificateFailure(long verifyResult)
{
    const bool chainPassed = verifyResult == verifiedOk || verifyResult == notYetVerified ||
                             verifyResult == verifiedWrongHost;
    return chainPassed ? FailureKind::CertificateWrongHost : FailureKind::CertificateUntrusted;
}

FailureKind kindOfCode(CURLcode code, long verifyResult)
{
    switch (code) {
    case CURLE_URL_MALFORMAT: return FailureKind::BadAddress;
    // The address asked is http or https, so libcurl's "unsupported protocol" there is a reply it
    // does not take for HTTP (HTTP/0.9), as is its "weird server reply" (a malformed status line).
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY: return FailureKind::NotHttp;
    case CURLE_COULDNT_CONNECT: return FailureKind::ConnectionRefused;
    case CURLE_COULDNT_RESOLVE_HOST: return FailureKind::UnknownHost;
    case CURLE_COULDNT_RESOLVE_PROXY: return FailureKind::ProxyUnknownHost;
    case CURLE_OPERATION_TIMEDOUT: return FailureKind::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION: return certificateFailure(verifyResult);
    case CURLE_SSL_CONNECT_ERROR: return FailureKind::TlsFailed;
    // A reset, a broken chunk, a body short of its length, or a connection closed before any
    // answer: the answer broke off.
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return FailureKind::CutShort;
    // With decoding left to the program, libcurl gives this only for more codings than it allows.
    case CURLE_BAD_CONTENT_ENCODING: return FailureKind::CodingUnsupported;
    case CURLE_TOO_MANY_REDIRECTS: return FailureKind::TooManyRedirects;
    case CURLE_FILESIZE_EXCEEDED: return FailureKind::SizeLimit;
    case CURLE_OUT_OF_MEMORY: return FailureKind::AnswerTooLarge;
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE: return FailureKind::AnswerTooLarge;
#endif
    default: return FailureKind::Other;
    }
}

}  // namespace

bool outgrewTheClient(CURLcode code)
{
#if LIBCURL_VERSION_NUM >= 0x080600
    if (code == CURLE_TOO_LARGE)
        return true;
#endif
    return code == CURLE_OUT_OF_MEMORY;
}

std::optional<FailureKind> failureKind(const EndFacts& facts)
{
    if (facts.code == CURLE_WRITE_ERROR && facts.stoppedWrites)
        return std::nullopt;
    // Only a redirect's target is parsed once the transfer runs: the typed address was built into
    // a URL before it began, with a scheme of http or https. A redirect to another scheme and an
    // answer that is not HTTP both end with code 1 after a 3xx status; only the scheme the
    // transfer went to tells them apart.
    const bool redirected = facts.status >= 300 && facts.status <= 399;
    const bool otherScheme =
        !facts.scheme.empty() && facts.scheme != "http" && facts.scheme != "https";
    if ((facts.code == CURLE_URL_MALFORMAT && redirected) ||
        (facts.code == CURLE_UNSUPPORTED_PROTOCOL && otherScheme))
        return FailureKind::BadRedirect;
    // Through a proxy, a connection refused or not made in time is the proxy's; one made to it
    // that times out later is a stalled transfer like any other.
    if (facts.throughProxy && (facts.code == CURLE_COULDNT_CONNECT ||
                               (facts.code == CURLE_OPERATION_TIMEDOUT && !facts.connected)))
        return FailureKind::ProxyUnreachable;
    // A tunnel the proxy refused is no answer broken off. The answer to CONNECT is the proxy's
    // own, so a 401 refuses the proxy's credentials as a 407 does (tinyproxy answers a wrong
    // password so); any other status is told as an answer's status.
    if (facts.code == CURLE_RECV_ERROR && facts.connectStatus >= 300)
        return facts.connectStatus == 401 ? FailureKind::ProxyAuthentication
                                          : statusFailureKind(facts.connectStatus);
    // libcurl 7.88 says "out of memory" for a header line longer than it holds, libcurl 8 "too
    // large" (for more header lines than it keeps too), and both say "receive error" for header
    // lines past its total: while headers arrive, each is the headers' size.
    if ((outgrewTheClient(facts.code) && facts.inHeaders) ||
        (facts.code == CURLE_RECV_ERROR && facts.headerBytes > responseHeaderLimit))
        return FailureKind::HeadersTooLarge;
    return kindOfCode(facts.code, facts.verifyResult);
}

FailureKind statusFailureKind(long status)
{
    constexpr long proxyAuthenticationRequired = 407;
    return status == proxyAuthenticationRequired ? FailureKind::ProxyAuthentication
                                                 : FailureKind::HttpStatus;
}

bool proxyNotReached(FailureKind kind)
{
    return kind == FailureKind::ProxyUnknownHost || kind == FailureKind::ProxyUnreachable;
}

}  // namespace download::engine
