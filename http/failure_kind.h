#pragma once
// What a failed transfer is, in the terms a person is told about, from the plain facts known when
// it ends: libcurl's code, the last answer's status, whether header lines were still arriving, how
// many header bytes came, the certificate check's result, the scheme the transfer last went to,
// and whether the transfer stopped libcurl's writes itself. Pure: no handle, no I/O.

#include <curl/curl.h>

#include <optional>
#include <string_view>

#include "http/fb.h"

namespace FB::detail {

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
};

// The kind of the failure the facts show; nothing when it was the transfer's own stop, whose own
// record tells the rest.
std::optional<FailureKind> failureKind(const EndFacts& facts);

}  // namespace FB::detail
