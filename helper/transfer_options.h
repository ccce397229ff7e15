#pragma once
// The options one transfer is set up with: what is fetched and how (the URL, the protocols, the
// redirects, the time-outs, the size limit, the buffer, the User-Agent, the codings offered, the
// certificate authorities, the proxy), and where libcurl hands what arrives. Each option is checked; the first one libcurl refuses is named.

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "link/download_request.h"

namespace download::engine {

using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The list CURLOPT_CONNECT_TO takes for the settings: empty when they name no other place, and
// nothing when there is no memory for it.
std::optional<CurlList> connectToList(const Settings& settings);

// What the options point at; it must outlive the transfer.
struct TransferTargets {
    CURLU* url;
    char* errorBuffer;           // CURL_ERROR_SIZE bytes
    curl_slist* connectTo;       // null: none
    const std::string& proxy;    // CURLOPT_PROXY: "" a direct connection
    const std::string& noProxy;  // CURLOPT_NOPROXY: "" no host goes direct
    curl_write_callback onBody;
    void* body;
    curl_write_callback onHeader;
    void* headers;
};

// Sets every option of the transfer on `easy`; gives what libcurl refused, naming the option.
std::optional<std::string> setTransferOptions(CURL* easy, const Settings& settings,
                                              const TransferTargets& targets);

}  // namespace download::engine
