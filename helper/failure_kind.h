#pragma once
// What a failed transfer is, in the terms a person is told about, from the plain facts known when
// it ends: libcurl's code, the last answer's status and the proxy's answer to a tunnel, whether
// header lines were still arriving, how many header bytes came, the certificate check's result,
// the scheme the transfer last went to, whether it went through a proxy and made a connection, and
// whether the transfer stopped libcurl's writes itself. Pure: no handle, no I/O.

#include <curl/curl.h>

#include <optional>
#include <string_view>

#include "link/download_result.h"

namespace download::engine {

// libcurl 7.88 refuses an answer whose header lines, over the whole transfer (redirects included),
// pass this many bytes; it says so only as a receive error.
inline constexpr curl_off_t responseHeaderLimit = 300 * 1024;

// Certificate check results, as CURLINFO_SSL_VERIFYRESULT gives them: OpenSSL's X509_V_OK and
// X509_V_ERR_HOSTNAME_MISMATCH, and the value libcurl holds until it has the chain's result.
inline constexpr long verifiedOk = 0;
inline constexpr long verifiedWrongHost = 62;
inline constexpr long notYetVerified = 1;

struct EndFacts {
    CURLcode code = CURLE_OK;
    long status = 0;             // the last answer's status, 0 when none came
    bool inHeaders = false;      // an answer's header lines were still arriving
    curl_off_t headerBytes = 0;  // CURLINFO_HEADER_SIZE, every answer's so far
    long verifyResult = -1;      // CURLINFO_SSL_VERIFYRESULT; -1 when it could not be read
    // The scheme of the address the transfer last went to (CURLINFO_EFFECTIVE_URL), in lower case;
    // empty when unknown.
    std::string_view scheme = {};
    // The transfer stopped libcurl's writes itself (the page passed the size limit, its file or
    // its sink failed, its body could not be decoded): libcurl then ends with CURLE_WRITE_ERROR.
    bool stoppedWrites = false;
    // The proxy's answer to CONNECT, the tunnel an https address is reached through
    // (CURLINFO_HTTP_CONNECTCODE); 0 when none came. libcurl ends with CURLE_RECV_ERROR ("CONNECT
    // tunnel failed, response 407") when it is not a 2xx one.
    long connectStatus = 0;
    // The connection was to be made to a proxy: one the transfer set for this address, with no
    // host excepted. Where libcurl chooses the proxy itself it is known only for a typed address
    // whose environment names a proxy and no exception: libcurl's own matching of no_proxy, and its
    // choice again after a redirect, are not repeated here.
    bool throughProxy = false;
    // A connection was made, to the server or to the proxy (CURLINFO_CONNECT_TIME_T above 0).
    bool connected = false;
};

// Whether libcurl ended with `code` because something it holds outgrew what it allows, or its
// memory: "out of memory", and from libcurl 8.6 on also "too large" (CURLE_TOO_LARGE).
bool outgrewTheClient(CURLcode code);

// The kind of the failure the facts show; nothing when it was the transfer's own stop, whose own
// record tells the rest.
std::optional<FailureKind> failureKind(const EndFacts& facts);

// The kind of a transfer that ended well with a final answer that is not a 2xx one: the status is
// the server's, but a 407 is a proxy's, asking for credentials.
FailureKind statusFailureKind(long status);

// Whether a transfer that failed as `kind` never reached its proxy (its name unknown, or no
// connection to it): the setting's next route may still reach the page.
bool proxyNotReached(FailureKind kind);

}  // namespace download::engine
