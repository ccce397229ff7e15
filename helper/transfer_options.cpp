#include "helper/transfer_options.h"

#include "helper/content_decoder.h"
#include "tovanel_version.h"

namespace download::engine {

namespace {

constexpr long maxRedirects = 10;
constexpr long stalledBelowBytesPerSecond = 1;
constexpr const char* userAgent = "Tovanel/" TOVANEL_VERSION_TEXT;
constexpr const char* allowedProtocols = "http,https";
// Larger reads than libcurl's 16 KiB: fewer calls per page, a few per cent off a large download.
constexpr long receiveBufferBytes = 256 * 1024;

// Sets the options one after the other and stops at the first one libcurl refuses, naming it.
class OptionSetter {
public:
    explicit OptionSetter(CURL* handle) : handle_(handle) {}

    template <typename Value>
    void set(const char* name, CURLoption option, Value value)
    {
        if (failedOption_ != nullptr)
            return;
        const CURLcode code = curl_easy_setopt(handle_, option, value);
        if (code != CURLE_OK) {
            failedOption_ = name;
            code_ = code;
        }
    }

    std::optional<std::string> error() const
    {
        if (failedOption_ == nullptr)
            return std::nullopt;
        return std::string("cannot set up the transfer (") + failedOption_ +
               "): " + curl_easy_strerror(code_);
    }

private:
    CURL* handle_;
    const char* failedOption_ = nullptr;
    CURLcode code_ = CURLE_OK;
};

}  // namespace

std::optional<CurlList> connectToList(const Settings& settings)
{
    CurlList list(nullptr, &curl_slist_free_all);
    if (settings.connectTo.empty())
        return list;
    list.reset(curl_slist_append(nullptr, settings.connectTo.c_str()));
    if (!list)
        return std::nullopt;
    return list;
}

std::optional<std::string> setTransferOptions(CURL* easy, const Settings& settings,
                                              const TransferTargets& targets)
{
    OptionSetter options(easy);
    options.set("CURLOPT_ERRORBUFFER", CURLOPT_ERRORBUFFER, targets.errorBuffer);
    options.set("CURLOPT_NOSIGNAL", CURLOPT_NOSIGNAL, 1L);
    options.set("CURLOPT_CURLU", CURLOPT_CURLU, targets.url);
    options.set("CURLOPT_PROTOCOLS_STR", CURLOPT_PROTOCOLS_STR, allowedProtocols);
    options.set("CURLOPT_REDIR_PROTOCOLS_STR", CURLOPT_REDIR_PROTOCOLS_STR, allowedProtocols);
    options.set("CURLOPT_FOLLOWLOCATION", CURLOPT_FOLLOWLOCATION, 1L);
    options.set("CURLOPT_MAXREDIRS", CURLOPT_MAXREDIRS, maxRedirects);
    options.set("CURLOPT_CONNECTTIMEOUT", CURLOPT_CONNECTTIMEOUT,
                static_cast<long>(settings.timeouts.connect.count()));
    options.set("CURLOPT_LOW_SPEED_LIMIT", CURLOPT_LOW_SPEED_LIMIT, stalledBelowBytesPerSecond);
    options.set("CURLOPT_LOW_SPEED_TIME", CURLOPT_LOW_SPEED_TIME,
                static_cast<long>(settings.timeouts.stalled.count()));
    // libcurl checks each answer's declared length before its body is read (libcurl 8 also counts
    // a body of no declared length as it comes); the decoded bytes are counted as they are written.
    options.set("CURLOPT_MAXFILESIZE_LARGE", CURLOPT_MAXFILESIZE_LARGE,
                static_cast<curl_off_t>(settings.pageSizeLimit));
    options.set("CURLOPT_BUFFERSIZE", CURLOPT_BUFFERSIZE, receiveBufferBytes);
    options.set("CURLOPT_USERAGENT", CURLOPT_USERAGENT, userAgent);
    // libcurl would call an unfinished coded stream a complete page, so it hands over the body as
    // sent and the program decodes it, offering just the codings it decodes.
    options.set("CURLOPT_ACCEPT_ENCODING", CURLOPT_ACCEPT_ENCODING, acceptedCodings);
    options.set("CURLOPT_HTTP_CONTENT_DECODING", CURLOPT_HTTP_CONTENT_DECODING, 0L);
    options.set("CURLOPT_WRITEFUNCTION", CURLOPT_WRITEFUNCTION, targets.onBody);
    options.set("CURLOPT_WRITEDATA", CURLOPT_WRITEDATA, targets.body);
    options.set("CURLOPT_HEADERFUNCTION", CURLOPT_HEADERFUNCTION, targets.onHeader);
    options.set("CURLOPT_HEADERDATA", CURLOPT_HEADERDATA, targets.headers);
    if (!settings.certificateAuthorities.empty()) {
        // Copied by libcurl, so the blob need not outlive this call.
        curl_blob authorities{const_cast<char*>(settings.certificateAuthorities.data()),
                              settings.certificateAuthorities.size(), CURL_BLOB_COPY};
        options.set("CURLOPT_CAINFO_BLOB", CURLOPT_CAINFO_BLOB, &authorities);
        // A proxy spoken to over TLS is checked against the same authorities.
        options.set("CURLOPT_PROXY_CAINFO_BLOB", CURLOPT_PROXY_CAINFO_BLOB, &authorities);
    }
    if (targets.connectTo != nullptr)
        options.set("CURLOPT_CONNECT_TO", CURLOPT_CONNECT_TO, targets.connectTo);
    // Always set: the program decided the proxy, from the desktop's settings or from the
    // variables libcurl reads (the download helper's environment holds none). "" is a direct
    // connection; libcurl keeps following redirects through the same proxy.
    options.set("CURLOPT_PROXY", CURLOPT_PROXY, targets.proxy.c_str());
    options.set("CURLOPT_NOPROXY", CURLOPT_NOPROXY, targets.noProxy.c_str());
    return options.error();
}

}  // namespace download::engine
