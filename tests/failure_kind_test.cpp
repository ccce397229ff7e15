// The kind a failed transfer is told as, from the facts known when it ends: one table, each row
// the facts that decide it and the kind a person is then told about; a proxy's faults among them.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/failure_kind.h"

namespace {

using FB::FailureKind;
using FB::detail::EndFacts;

struct Row {
    std::string name;
    EndFacts facts;
    std::optional<FailureKind> kind;  // nothing: the transfer's own stop tells it
};

EndFacts withCode(CURLcode code)
{
    EndFacts facts;
    facts.code = code;
    return facts;
}

template <typename Change>
EndFacts withCode(CURLcode code, Change change)
{
    EndFacts facts = withCode(code);
    change(facts);
    return facts;
}

TEST(FailureKind, EachCodeWithTheFactsThatDecideItGivesItsKind)
{
    const std::vector<Row> rows = {
        // The transfer's own stop (the limit, the page's file, its sink, the decoder) is the
        // failure whenever libcurl ends with the write error it causes.
        {"own stop", withCode(CURLE_WRITE_ERROR, [](EndFacts& f) { f.stoppedWrites = true; }),
         std::nullopt},
        {"write error without an own stop", withCode(CURLE_WRITE_ERROR), FailureKind::Other},
        {"own stop, but libcurl failed first",
         withCode(CURLE_RECV_ERROR, [](EndFacts& f) { f.stoppedWrites = true; }),
         FailureKind::CutShort},
        {"declared length over the limit", withCode(CURLE_FILESIZE_EXCEEDED),
         FailureKind::SizeLimit},
        // A malformed URL or an unsupported scheme is a redirect's fault after a 3xx answer, or
        // when the transfer went to a scheme the typed address could not have had; otherwise the
        // address's.
        {"malformed URL", withCode(CURLE_URL_MALFORMAT), FailureKind::BadAddress},
        {"malformed URL after a 301",
         withCode(CURLE_URL_MALFORMAT, [](EndFacts& f) { f.status = 301; }),
         FailureKind::BadRedirect},
        {"malformed URL after a 200",
         withCode(CURLE_URL_MALFORMAT, [](EndFacts& f) { f.status = 200; }),
         FailureKind::BadAddress},
        {"code 1 after a 302",
         withCode(CURLE_UNSUPPORTED_PROTOCOL,
                  [](EndFacts& f) {
                      f.status = 302;
                      f.scheme = "ftp";
                  }),
         FailureKind::BadRedirect},
        {"code 1 after a 399 to http",
         withCode(CURLE_UNSUPPORTED_PROTOCOL,
                  [](EndFacts& f) {
                      f.status = 399;
                      f.scheme = "http";
                  }),
         FailureKind::BadRedirect},
        {"code 1 gone to file:",
         withCode(CURLE_UNSUPPORTED_PROTOCOL, [](EndFacts& f) { f.scheme = "file"; }),
         FailureKind::BadRedirect},
        {"code 1 at https",
         withCode(CURLE_UNSUPPORTED_PROTOCOL,
                  [](EndFacts& f) {
                      f.status = 200;
                      f.scheme = "https";
                  }),
         FailureKind::BadAddress},
        {"code 1, scheme unknown", withCode(CURLE_UNSUPPORTED_PROTOCOL), FailureKind::BadAddress},
        {"code 1 after a 400",
         withCode(CURLE_UNSUPPORTED_PROTOCOL,
                  [](EndFacts& f) {
                      f.status = 400;
                      f.scheme = "http";
                  }),
         FailureKind::BadAddress},
        // Header lines past libcurl's limits: out of memory while they arrive, or a receive error
        // once they add up past 300 KiB.
        {"out of memory in the headers",
         withCode(CURLE_OUT_OF_MEMORY, [](EndFacts& f) { f.inHeaders = true; }),
         FailureKind::HeadersTooLarge},
        {"out of memory in the body", withCode(CURLE_OUT_OF_MEMORY), FailureKind::AnswerTooLarge},
        {"receive error past 300 KiB of headers",
         withCode(CURLE_RECV_ERROR,
                  [](EndFacts& f) { f.headerBytes = FB::detail::responseHeaderLimit + 1; }),
         FailureKind::HeadersTooLarge},
        {"receive error at 300 KiB of headers",
         withCode(CURLE_RECV_ERROR,
                  [](EndFacts& f) { f.headerBytes = FB::detail::responseHeaderLimit; }),
         FailureKind::CutShort},
        {"receive error in the body",
         withCode(CURLE_RECV_ERROR, [](EndFacts& f) { f.headerBytes = 200; }),
         FailureKind::CutShort},
        // The certificate check's result tells a chain not trusted from a name not on it.
        {"certificate: chain passed, name checked by libcurl",
         withCode(CURLE_PEER_FAILED_VERIFICATION,
                  [](EndFacts& f) { f.verifyResult = FB::detail::notYetVerified; }),
         FailureKind::CertificateWrongHost},
        {"certificate: verified, name wrong",
         withCode(CURLE_PEER_FAILED_VERIFICATION,
                  [](EndFacts& f) { f.verifyResult = FB::detail::verifiedOk; }),
         FailureKind::CertificateWrongHost},
        {"certificate: OpenSSL's name mismatch",
         withCode(CURLE_PEER_FAILED_VERIFICATION,
                  [](EndFacts& f) { f.verifyResult = FB::detail::verifiedWrongHost; }),
         FailureKind::CertificateWrongHost},
        {"certificate: no trusted issuer",
         withCode(CURLE_PEER_FAILED_VERIFICATION, [](EndFacts& f) { f.verifyResult = 20; }),
         FailureKind::CertificateUntrusted},
        {"certificate: result unknown", withCode(CURLE_PEER_FAILED_VERIFICATION),
         FailureKind::CertificateUntrusted},
        {"TLS handshake", withCode(CURLE_SSL_CONNECT_ERROR), FailureKind::TlsFailed},
        {"refused", withCode(CURLE_COULDNT_CONNECT), FailureKind::ConnectionRefused},
        {"unknown host", withCode(CURLE_COULDNT_RESOLVE_HOST), FailureKind::UnknownHost},
        // The proxy's faults are its own: its name, its connection, its answer to a tunnel.
        {"unknown proxy", withCode(CURLE_COULDNT_RESOLVE_PROXY), FailureKind::ProxyUnknownHost},
        {"refused through a proxy",
         withCode(CURLE_COULDNT_CONNECT, [](EndFacts& f) { f.throughProxy = true; }),
         FailureKind::ProxyUnreachable},
        {"no connection in time through a proxy",
         withCode(CURLE_OPERATION_TIMEDOUT, [](EndFacts& f) { f.throughProxy = true; }),
         FailureKind::ProxyUnreachable},
        {"stalled after the proxy took the connection",
         withCode(CURLE_OPERATION_TIMEDOUT,
                  [](EndFacts& f) {
                      f.throughProxy = true;
                      f.connected = true;
                  }),
         FailureKind::TimedOut},
        {"no connection in time, direct",
         withCode(CURLE_OPERATION_TIMEDOUT, [](EndFacts& f) { f.connected = false; }),
         FailureKind::TimedOut},
        {"tunnel refused with 407",
         withCode(CURLE_RECV_ERROR, [](EndFacts& f) { f.connectStatus = 407; }),
         FailureKind::ProxyAuthentication},
        {"tunnel refused with 401",
         withCode(CURLE_RECV_ERROR, [](EndFacts& f) { f.connectStatus = 401; }),
         FailureKind::ProxyAuthentication},
        {"tunnel refused with 502",
         withCode(CURLE_RECV_ERROR, [](EndFacts& f) { f.connectStatus = 502; }),
         FailureKind::HttpStatus},
        {"broken off after the tunnel was made",
         withCode(CURLE_RECV_ERROR, [](EndFacts& f) { f.connectStatus = 200; }),
         FailureKind::CutShort},
        {"a redirect's bad address through a proxy",
         withCode(CURLE_URL_MALFORMAT,
                  [](EndFacts& f) {
                      f.status = 302;
                      f.throughProxy = true;
                  }),
         FailureKind::BadRedirect},
        {"time-out", withCode(CURLE_OPERATION_TIMEDOUT), FailureKind::TimedOut},
        {"short of its length", withCode(CURLE_PARTIAL_FILE), FailureKind::CutShort},
        {"closed before an answer", withCode(CURLE_GOT_NOTHING), FailureKind::CutShort},
        {"HTTP/2 framing", withCode(CURLE_HTTP2), FailureKind::CutShort},
        {"HTTP/2 stream", withCode(CURLE_HTTP2_STREAM), FailureKind::CutShort},
        {"more codings than libcurl allows", withCode(CURLE_BAD_CONTENT_ENCODING),
         FailureKind::CodingUnsupported},
        {"redirect loop", withCode(CURLE_TOO_MANY_REDIRECTS), FailureKind::TooManyRedirects},
        {"anything else", withCode(CURLE_SEND_ERROR), FailureKind::Other},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FB::detail::failureKind(row.facts), row.kind);
    }
}

// A final answer that is not a 2xx one; and the failures after which the next of a setting's
// proxies is tried.
TEST(FailureKind, A407IsTheProxysAndOnlyAProxyNotReachedIsPassedBy)
{
    EXPECT_EQ(FB::detail::statusFailureKind(407), FailureKind::ProxyAuthentication);
    for (long status : {100L, 301L, 401L, 404L, 500L, 502L})
        EXPECT_EQ(FB::detail::statusFailureKind(status), FailureKind::HttpStatus) << status;

    for (FailureKind kind : {FailureKind::ProxyUnknownHost, FailureKind::ProxyUnreachable})
        EXPECT_TRUE(FB::detail::proxyNotReached(kind));
    // The proxy was reached, or what failed is the page's server or the page.
    for (FailureKind kind :
         {FailureKind::ProxyAuthentication, FailureKind::UnknownHost,
          FailureKind::ConnectionRefused, FailureKind::TimedOut, FailureKind::HttpStatus,
          FailureKind::CutShort, FailureKind::Cancelled, FailureKind::TlsFailed})
        EXPECT_FALSE(FB::detail::proxyNotReached(kind));
}

}  // namespace
