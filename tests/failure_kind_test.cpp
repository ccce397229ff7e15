// The kind a failed transfer is told as, from the facts known when it ends: one table, each row
// the facts that decide it and the kind a person is then told about.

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
        // A malformed URL is a redirect's fault after a 3xx answer, otherwise the address's. Code 1
        // is a redirect's fault when the transfer went to a scheme the typed address could not
        // have had; at http or https, before a redirect or after one, the reply was not HTTP.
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
        {"code 1 after a 302 to http: HTTP/0.9 at the redirect's target",
         withCode(CURLE_UNSUPPORTED_PROTOCOL,
                  [](EndFacts& f) {
                      f.status = 302;
                      f.scheme = "http";
                  }),
         FailureKind::NotHttp},
        {"code 1 gone to file:",
         withCode(CURLE_UNSUPPORTED_PROTOCOL, [](EndFacts& f) { f.scheme = "file"; }),
         FailureKind::BadRedirect},
        {"code 1 at https",
         withCode(CURLE_UNSUPPORTED_PROTOCOL,
                  [](EndFacts& f) {
                      f.status = 200;
                      f.scheme = "https";
                  }),
         FailureKind::NotHttp},
        {"code 1, scheme unknown", withCode(CURLE_UNSUPPORTED_PROTOCOL), FailureKind::NotHttp},
        {"code 1 after a 400",
         withCode(CURLE_UNSUPPORTED_PROTOCOL,
                  [](EndFacts& f) {
                      f.status = 400;
                      f.scheme = "http";
                  }),
         FailureKind::NotHttp},
        {"malformed status line", withCode(CURLE_WEIRD_SERVER_REPLY), FailureKind::NotHttp},
        {"malformed status line after a 302",
         withCode(CURLE_WEIRD_SERVER_REPLY,
                  [](EndFacts& f) {
                      f.status = 302;
                      f.scheme = "https";
                  }),
         FailureKind::NotHttp},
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
        {"unknown proxy", withCode(CURLE_COULDNT_RESOLVE_PROXY), FailureKind::UnknownHost},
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

}  // namespace
