// The kind a failed transfer is told as, from the facts known when it ends: one table, each row
// the facts that decide it and the kind a person is then told about; a proxy's faults among them.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "helper/failure_kind.h"

namespace {

using download::FailureKind;
using download::engine::EndFacts;

struct Row {
    std::string name;
    EndFacts facts;
    std::optional<FailureKind> kind;  // nothing: the transfer's own stop tells it
};

TEST(FailureKind, EachCodeWithTheFactsThatDecideItGivesItsKind)
{
    const std::vector<Row> rows = {
        // The transfer's own stop (the limit, the page's file, its sink, the decoder) is the
        // failure whenever libcurl ends with the write error it causes.
        {"own stop", EndFacts{.code = CURLE_WRITE_ERROR, .stoppedWrites = true}, std::nullopt},
        {"write error without an own stop", EndFacts{.code = CURLE_WRITE_ERROR},
         FailureKind::Other},
        {"own stop, but libcurl failed first",
         EndFacts{.code = CURLE_RECV_ERROR, .stoppedWrites = true}, FailureKind::CutShort},
        {"declared length over the limit", EndFacts{.code = CURLE_FILESIZE_EXCEEDED},
         FailureKind::SizeLimit},
        // A malformed URL is a redirect's fault after a 3xx answer, otherwise the address's. Code 1
        // is a redirect's fault when the transfer went to a scheme the typed address could not
        // have had; at http or https, before a redirect or after one, the reply was not HTTP.
        {"malformed URL", EndFacts{.code = CURLE_URL_MALFORMAT}, FailureKind::BadAddress},
        {"malformed URL after a 301", EndFacts{.code = CURLE_URL_MALFORMAT, .status = 301},
         FailureKind::BadRedirect},
        {"malformed URL after a 200", EndFacts{.code = CURLE_URL_MALFORMAT, .status = 200},
         FailureKind::BadAddress},
        {"code 1 after a 302",
         EndFacts{.code = CURLE_UNSUPPORTED_PROTOCOL, .status = 302, .scheme = "ftp"},
         FailureKind::BadRedirect},
        {"code 1 after a 302 to http: HTTP/0.9 at the redirect's target",
         EndFacts{.code = CURLE_UNSUPPORTED_PROTOCOL, .status = 302, .scheme = "http"},
         FailureKind::NotHttp},
        {"code 1 gone to file:", EndFacts{.code = CURLE_UNSUPPORTED_PROTOCOL, .scheme = "file"},
         FailureKind::BadRedirect},
        {"code 1 at https",
         EndFacts{.code = CURLE_UNSUPPORTED_PROTOCOL, .status = 200, .scheme = "https"},
         FailureKind::NotHttp},
        {"code 1, scheme unknown", EndFacts{.code = CURLE_UNSUPPORTED_PROTOCOL},
         FailureKind::NotHttp},
        {"code 1 after a 400",
         EndFacts{.code = CURLE_UNSUPPORTED_PROTOCOL, .status = 400, .scheme = "http"},
         FailureKind::NotHttp},
        {"malformed status line", EndFacts{.code = CURLE_WEIRD_SERVER_REPLY}, FailureKind::NotHttp},
        {"malformed status line after a 302",
         EndFacts{.code = CURLE_WEIRD_SERVER_REPLY, .status = 302, .scheme = "https"},
         FailureKind::NotHttp},
        // Header lines past libcurl's limits: out of memory (libcurl 7.88) or too large (libcurl 8)
        // while they arrive, or a receive error once they add up past 300 KiB.
        {"out of memory in the headers", EndFacts{.code = CURLE_OUT_OF_MEMORY, .inHeaders = true},
         FailureKind::HeadersTooLarge},
        {"out of memory in the body", EndFacts{.code = CURLE_OUT_OF_MEMORY},
         FailureKind::AnswerTooLarge},
#if LIBCURL_VERSION_NUM >= 0x080600
        {"too large in the headers", EndFacts{.code = CURLE_TOO_LARGE, .inHeaders = true},
         FailureKind::HeadersTooLarge},
        {"too large in the body", EndFacts{.code = CURLE_TOO_LARGE}, FailureKind::AnswerTooLarge},
#endif
        {"receive error past 300 KiB of headers",
         EndFacts{.code = CURLE_RECV_ERROR,
                  .headerBytes = download::engine::responseHeaderLimit + 1},
         FailureKind::HeadersTooLarge},
        {"receive error at 300 KiB of headers",
         EndFacts{.code = CURLE_RECV_ERROR, .headerBytes = download::engine::responseHeaderLimit},
         FailureKind::CutShort},
        {"receive error in the body", EndFacts{.code = CURLE_RECV_ERROR, .headerBytes = 200},
         FailureKind::CutShort},
        // The certificate check's result tells a chain not trusted from a name not on it.
        {"certificate: chain passed, name checked by libcurl",
         EndFacts{.code = CURLE_PEER_FAILED_VERIFICATION,
                  .verifyResult = download::engine::notYetVerified},
         FailureKind::CertificateWrongHost},
        {"certificate: verified, name wrong",
         EndFacts{.code = CURLE_PEER_FAILED_VERIFICATION,
                  .verifyResult = download::engine::verifiedOk},
         FailureKind::CertificateWrongHost},
        {"certificate: OpenSSL's name mismatch",
         EndFacts{.code = CURLE_PEER_FAILED_VERIFICATION,
                  .verifyResult = download::engine::verifiedWrongHost},
         FailureKind::CertificateWrongHost},
        {"certificate: no trusted issuer",
         EndFacts{.code = CURLE_PEER_FAILED_VERIFICATION, .verifyResult = 20},
         FailureKind::CertificateUntrusted},
        {"certificate: result unknown", EndFacts{.code = CURLE_PEER_FAILED_VERIFICATION},
         FailureKind::CertificateUntrusted},
        {"TLS handshake", EndFacts{.code = CURLE_SSL_CONNECT_ERROR}, FailureKind::TlsFailed},
        {"refused", EndFacts{.code = CURLE_COULDNT_CONNECT}, FailureKind::ConnectionRefused},
        {"unknown host", EndFacts{.code = CURLE_COULDNT_RESOLVE_HOST}, FailureKind::UnknownHost},
        // The proxy's faults are its own: its name, its connection, its answer to a tunnel.
        {"unknown proxy", EndFacts{.code = CURLE_COULDNT_RESOLVE_PROXY},
         FailureKind::ProxyUnknownHost},
        {"refused through a proxy", EndFacts{.code = CURLE_COULDNT_CONNECT, .throughProxy = true},
         FailureKind::ProxyUnreachable},
        {"no connection in time through a proxy",
         EndFacts{.code = CURLE_OPERATION_TIMEDOUT, .throughProxy = true},
         FailureKind::ProxyUnreachable},
        {"stalled after the proxy took the connection",
         EndFacts{.code = CURLE_OPERATION_TIMEDOUT, .throughProxy = true, .connected = true},
         FailureKind::TimedOut},
        {"no connection in time, direct",
         EndFacts{.code = CURLE_OPERATION_TIMEDOUT, .connected = false}, FailureKind::TimedOut},
        {"tunnel refused with 407", EndFacts{.code = CURLE_RECV_ERROR, .connectStatus = 407},
         FailureKind::ProxyAuthentication},
        {"tunnel refused with 401", EndFacts{.code = CURLE_RECV_ERROR, .connectStatus = 401},
         FailureKind::ProxyAuthentication},
        {"tunnel refused with 502", EndFacts{.code = CURLE_RECV_ERROR, .connectStatus = 502},
         FailureKind::HttpStatus},
        {"broken off after the tunnel was made",
         EndFacts{.code = CURLE_RECV_ERROR, .connectStatus = 200}, FailureKind::CutShort},
        {"a redirect's bad address through a proxy",
         EndFacts{.code = CURLE_URL_MALFORMAT, .status = 302, .throughProxy = true},
         FailureKind::BadRedirect},
        {"time-out", EndFacts{.code = CURLE_OPERATION_TIMEDOUT}, FailureKind::TimedOut},
        {"short of its length", EndFacts{.code = CURLE_PARTIAL_FILE}, FailureKind::CutShort},
        {"closed before an answer", EndFacts{.code = CURLE_GOT_NOTHING}, FailureKind::CutShort},
        {"HTTP/2 framing", EndFacts{.code = CURLE_HTTP2}, FailureKind::CutShort},
        {"HTTP/2 stream", EndFacts{.code = CURLE_HTTP2_STREAM}, FailureKind::CutShort},
        {"more codings than libcurl allows", EndFacts{.code = CURLE_BAD_CONTENT_ENCODING},
         FailureKind::CodingUnsupported},
        {"redirect loop", EndFacts{.code = CURLE_TOO_MANY_REDIRECTS},
         FailureKind::TooManyRedirects},
        {"anything else", EndFacts{.code = CURLE_SEND_ERROR}, FailureKind::Other},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(download::engine::failureKind(row.facts), row.kind);
    }
}

// A final answer that is not a 2xx one; and the failures after which the next of a setting's
// proxies is tried.
TEST(FailureKind, A407IsTheProxysAndOnlyAProxyNotReachedIsPassedBy)
{
    EXPECT_EQ(download::engine::statusFailureKind(407), FailureKind::ProxyAuthentication);
    for (long status : {100L, 301L, 401L, 404L, 500L, 502L})
        EXPECT_EQ(download::engine::statusFailureKind(status), FailureKind::HttpStatus) << status;

    for (FailureKind kind : {FailureKind::ProxyUnknownHost, FailureKind::ProxyUnreachable})
        EXPECT_TRUE(download::engine::proxyNotReached(kind));
    // The proxy was reached, or what failed is the page's server or the page.
    for (FailureKind kind :
         {FailureKind::ProxyAuthentication, FailureKind::UnknownHost,
          FailureKind::ConnectionRefused, FailureKind::TimedOut, FailureKind::HttpStatus,
          FailureKind::CutShort, FailureKind::Cancelled, FailureKind::TlsFailed})
        EXPECT_FALSE(download::engine::proxyNotReached(kind));
}

}  // namespace
