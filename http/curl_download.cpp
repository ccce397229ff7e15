#include "http/curl_download.h"

#include <curl/curl.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "files/replacing_file.h"
#include "text/readable_text.h"
#include "tovanel_version.h"
#include "trace/run_trace.h"

namespace FB::detail {

namespace {

constexpr long maxRedirects = 10;
constexpr long stalledBelowBytesPerSecond = 1;
constexpr const char* userAgent = "Tovanel/" TOVANEL_VERSION_TEXT;
constexpr const char* allowedProtocols = "http,https";
// How long one wait for the network lasts at most: the caller's callback runs at least this often.
constexpr int pollMilliseconds = 10;
// Larger reads than libcurl's 16 KiB: fewer calls per page, a few per cent off a large download.
constexpr long receiveBufferBytes = 256 * 1024;

// Certificate check results, as CURLINFO_SSL_VERIFYRESULT gives them: OpenSSL's X509_V_OK and
// X509_V_ERR_HOSTNAME_MISMATCH, and the value libcurl holds until it has the chain's result.
constexpr long verifiedOk = 0;
constexpr long verifiedWrongHost = 62;
constexpr long notYetVerified = 1;

// What one transfer shares with libcurl's callbacks.
struct Transfer {
    files::ReplacingFile& file;
    std::uint64_t sizeLimit = 0;
    // Decoded body bytes, so that a small compressed body cannot hide a huge page.
    std::uint64_t received = 0;
    bool passedSizeLimit = false;
    const TransferHooks& hooks;
    std::optional<files::FileError> observerFailure;
    // From the last status line seen, redirects and interim answers included.
    long lastStatusCode = 0;
    std::string lastStatusPhrase;
};

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Any count other than `bytes` makes libcurl stop with CURLE_WRITE_ERROR.
    if (bytes > transfer.sizeLimit - transfer.received) {
        transfer.passedSizeLimit = true;
        return 0;
    }
    transfer.received += bytes;
    const std::string_view piece(data, bytes);
    if (!transfer.file.write(piece))
        return 0;
    if (transfer.hooks.bodyObserver) {
        transfer.observerFailure = transfer.hooks.bodyObserver(piece, transfer.file.descriptor());
        if (transfer.observerFailure)
            return 0;
    }
    return bytes;
}

// Keeps the code and reason phrase of each status line ("HTTP/1.1 404 Not Found"); the last one is
// the final response's. HTTP/2 status lines carry no phrase.
size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (!line.starts_with("HTTP/"))
        return bytes;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    const size_t codeStart = line.find(' ');
    if (codeStart == std::string_view::npos)
        return bytes;
    std::string_view rest = line.substr(codeStart + 1);
    long code = 0;
    size_t digits = 0;
    while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
        code = code * 10 + (rest[digits] - '0');
        ++digits;
    }
    if (digits != 3)
        return bytes;
    rest.remove_prefix(digits);
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    transfer.lastStatusCode = code;
    transfer.lastStatusPhrase = std::string(rest);
    return bytes;
}

std::optional<std::string> ensureGlobalInit()
{
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK)
        return std::string("cannot start the HTTP library: ") + curl_easy_strerror(code);
    return std::nullopt;
}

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

// One easy handle inside its own multi handle; taken out again before either is cleaned up.
struct Handles {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy{curl_easy_init(), &curl_easy_cleanup};
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi{curl_multi_init(),
                                                                &curl_multi_cleanup};
    bool added = false;

    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles()
    {
        // Nothing is left to report a failure to; the handles go either way.
        if (added)
            static_cast<void>(curl_multi_remove_handle(multi.get(), easy.get()));
    }
};

std::string multiError(const char* call, CURLMcode code)
{
    return std::string("cannot run the transfer (") + call + "): " + curl_multi_strerror(code);
}

enum class Ended { Done, Cancelled, SizeLimit, Failed };

// Whether the answers' bodies received so far, counted as sent, pass `limit`. The body of a
// redirect that is followed is read and dropped without reaching onBody, so only this sees an
// endless one.
bool receivedMoreThan(CURL* easy, std::uint64_t limit)
{
    curl_off_t received = 0;
    return curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &received) == CURLE_OK &&
           received > 0 && static_cast<std::uint64_t>(received) > limit;
}

// Drives the transfer to its end in short polls, calling `keepGoing` (when set) after each. Done:
// `code` holds the transfer's result. SizeLimit: the bodies passed `sizeLimit` as sent. Failed: the
// multi interface itself failed, as `error` says.
Ended runToEnd(CURLM* multi, CURL* easy, std::uint64_t sizeLimit,
               const std::function<bool()>& keepGoing, CURLcode& code, std::string& error)
{
    for (;;) {
        int running = 0;
        if (const CURLMcode m = curl_multi_perform(multi, &running); m != CURLM_OK) {
            error = multiError("curl_multi_perform", m);
            return Ended::Failed;
        }
        if (running == 0)
            break;
        if (receivedMoreThan(easy, sizeLimit))
            return Ended::SizeLimit;
        if (const CURLMcode m = curl_multi_poll(multi, nullptr, 0, pollMilliseconds, nullptr);
            m != CURLM_OK) {
            error = multiError("curl_multi_poll", m);
            return Ended::Failed;
        }
        if (keepGoing && !keepGoing())
            return Ended::Cancelled;
    }
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
            code = message->data.result;
            return Ended::Done;
        }
    }
    error = "the transfer ended without a result";
    return Ended::Failed;
}

std::string transferError(CURLcode code, const char* errorBuffer)
{
    std::string_view text(errorBuffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (text.empty())
        return curl_easy_strerror(code);
    return std::string(text);
}

std::string statusReason(long code, const Transfer& transfer)
{
    std::string reason = "HTTP " + std::to_string(code);
    if (transfer.lastStatusCode == code && !transfer.lastStatusPhrase.empty())
        reason += " " + transfer.lastStatusPhrase;
    return reason;
}

GetResult fileFailure(const files::FileError& error, long status = 0,
                      FailureKind kind = FailureKind::File)
{
    GetResult result = failure(kind, files::describe(error), status);
    result.fileError = error;
    return result;
}

// libcurl reports a chain it cannot trust and a name the certificate does not carry with one code;
// the certificate check's result tells them apart. A chain that fails stops the handshake, and its
// own error is the result. libcurl checks the name itself, after a handshake the chain passed and
// before it records the chain's result, so a wrong name leaves the result at "not yet verified"
// (or OK, or OpenSSL's own name mismatch, where OpenSSL checks the name).
FailureKind certificateFailure(CURL* easy)
{
    long verifyResult = -1;
    if (curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verifyResult) != CURLE_OK)
        return FailureKind::CertificateUntrusted;
    const bool chainPassed = verifyResult == verifiedOk || verifyResult == notYetVerified ||
                             verifyResult == verifiedWrongHost;
    return chainPassed ? FailureKind::CertificateWrongHost : FailureKind::CertificateUntrusted;
}

FailureKind kindOf(CURLcode code, CURL* easy)
{
    switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return FailureKind::BadAddress;
    case CURLE_COULDNT_CONNECT: return FailureKind::ConnectionRefused;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return FailureKind::UnknownHost;
    case CURLE_OPERATION_TIMEDOUT: return FailureKind::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION: return certificateFailure(easy);
    case CURLE_SSL_CONNECT_ERROR: return FailureKind::TlsFailed;
    // A reset, a broken chunk or compressed stream, a body short of its length, or a connection
    // closed before any answer: the answer broke off.
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return FailureKind::CutShort;
    case CURLE_TOO_MANY_REDIRECTS: return FailureKind::TooManyRedirects;
    // libcurl refuses a header line too long to hold with this code as well.
    case CURLE_OUT_OF_MEMORY: return FailureKind::AnswerTooLarge;
    default: return FailureKind::Other;
    }
}

GetResult transferFailure(CURLcode code, CURL* easy, const Transfer& transfer,
                          const char* errorBuffer, long status)
{
    const std::string limit = std::to_string(transfer.sizeLimit);
    if (code == CURLE_WRITE_ERROR && transfer.passedSizeLimit)
        return failure(FailureKind::SizeLimit, "the page passed " + limit + " bytes", status);
    if (code == CURLE_WRITE_ERROR && transfer.file.error())
        return fileFailure(*transfer.file.error(), status);
    if (code == CURLE_WRITE_ERROR && transfer.observerFailure)
        return fileFailure(*transfer.observerFailure, status, FailureKind::BodyObserverFailed);
    if (code == CURLE_FILESIZE_EXCEEDED)
        return failure(FailureKind::SizeLimit, "the page declares more than " + limit + " bytes",
                       status);
    const std::string text = transferError(code, errorBuffer);
    if (code == CURLE_URL_MALFORMAT)
        return failure(FailureKind::BadAddress, "the address is not a usable URL (" + text + ")");
    return failure(kindOf(code, easy), text, status);
}

// After redirects, the address of the page that came (libcurl's effective URL); left empty when
// there was none. Whether there was is libcurl's count, never a comparison with the address asked:
// libcurl writes escapes in its own case.
std::optional<std::string> readRedirectedAddress(CURL* easy, std::string& address)
{
    long redirects = 0;
    if (const CURLcode code = curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
        code != CURLE_OK)
        return std::string("cannot read the number of redirects: ") + curl_easy_strerror(code);
    if (redirects == 0)
        return std::nullopt;
    const char* effective = nullptr;
    if (const CURLcode code = curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        code != CURLE_OK || effective == nullptr)
        return std::string("cannot read the address redirected to: ") +
               curl_easy_strerror(code == CURLE_OK ? CURLE_BAD_FUNCTION_ARGUMENT : code);
    address = effective;
    return std::nullopt;
}

}  // namespace

GetResult failure(FailureKind kind, const std::string& reason, long status)
{
    GetResult result;
    result.status = status;
    result.kind = kind;
    result.reason = text::readable(reason);
    return result;
}

GetResult download(CURLU* url, std::string_view localFile, const DownloadSettings& settings,
                   const TransferHooks& hooks)
{
    if (auto error = ensureGlobalInit())
        return failure(FailureKind::Other, *error);

    // Made first, so that a directory that cannot take the file fails before anything is sent.
    const std::filesystem::path target(localFile);
    if (!target.has_filename())
        return failure(FailureKind::Other,
                       "no file name to save the page under: \"" + std::string(localFile) + "\"");
    files::FileError fileError;
    std::optional<files::ReplacingFile> file =
        files::ReplacingFile::create(target.string(), fileError);
    if (!file)
        return fileFailure(fileError);

    // Declared before the handles, which point at them until they are cleaned up.
    Transfer transfer{*file, settings.pageSizeLimit, 0, false, hooks, std::nullopt, 0, {}};
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> connectTo(nullptr,
                                                                          &curl_slist_free_all);
    if (!settings.connectTo.empty()) {
        connectTo.reset(curl_slist_append(nullptr, settings.connectTo.c_str()));
        if (!connectTo)
            return failure(FailureKind::AnswerTooLarge, "out of memory");
    }

    Handles handles;
    if (!handles.easy || !handles.multi)
        return failure(FailureKind::AnswerTooLarge,
                       "cannot start an HTTP transfer (out of memory)");
    CURL* easy = handles.easy.get();

    OptionSetter options(easy);
    options.set("CURLOPT_ERRORBUFFER", CURLOPT_ERRORBUFFER, errorBuffer);
    options.set("CURLOPT_NOSIGNAL", CURLOPT_NOSIGNAL, 1L);
    options.set("CURLOPT_CURLU", CURLOPT_CURLU, url);
    options.set("CURLOPT_PROTOCOLS_STR", CURLOPT_PROTOCOLS_STR, allowedProtocols);
    options.set("CURLOPT_REDIR_PROTOCOLS_STR", CURLOPT_REDIR_PROTOCOLS_STR, allowedProtocols);
    options.set("CURLOPT_FOLLOWLOCATION", CURLOPT_FOLLOWLOCATION, 1L);
    options.set("CURLOPT_MAXREDIRS", CURLOPT_MAXREDIRS, maxRedirects);
    options.set("CURLOPT_CONNECTTIMEOUT", CURLOPT_CONNECTTIMEOUT,
                static_cast<long>(settings.timeouts.connect.count()));
    options.set("CURLOPT_LOW_SPEED_LIMIT", CURLOPT_LOW_SPEED_LIMIT, stalledBelowBytesPerSecond);
    options.set("CURLOPT_LOW_SPEED_TIME", CURLOPT_LOW_SPEED_TIME,
                static_cast<long>(settings.timeouts.stalled.count()));
    // Checks each answer's declared length, before its body is read; the decoded bytes are
    // counted in onBody.
    options.set("CURLOPT_MAXFILESIZE_LARGE", CURLOPT_MAXFILESIZE_LARGE,
                static_cast<curl_off_t>(settings.pageSizeLimit));
    options.set("CURLOPT_BUFFERSIZE", CURLOPT_BUFFERSIZE, receiveBufferBytes);
    options.set("CURLOPT_USERAGENT", CURLOPT_USERAGENT, userAgent);
    options.set("CURLOPT_ACCEPT_ENCODING", CURLOPT_ACCEPT_ENCODING, "");  // all it can decode
    options.set("CURLOPT_WRITEFUNCTION", CURLOPT_WRITEFUNCTION, &onBody);
    options.set("CURLOPT_WRITEDATA", CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    options.set("CURLOPT_HEADERFUNCTION", CURLOPT_HEADERFUNCTION, &onHeader);
    options.set("CURLOPT_HEADERDATA", CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    if (!settings.certificateAuthorityFile.empty())
        options.set("CURLOPT_CAINFO", CURLOPT_CAINFO, settings.certificateAuthorityFile.c_str());
    if (connectTo)
        options.set("CURLOPT_CONNECT_TO", CURLOPT_CONNECT_TO, connectTo.get());
    if (auto error = options.error())
        return failure(FailureKind::Other, *error);

    if (const CURLMcode m = curl_multi_add_handle(handles.multi.get(), easy); m != CURLM_OK)
        return failure(FailureKind::Other, multiError("curl_multi_add_handle", m));
    handles.added = true;

    CURLcode code = CURLE_OK;
    std::string runError;
    const Ended ended = runToEnd(handles.multi.get(), easy, settings.pageSizeLimit, hooks.keepGoing,
                                 code, runError);
    trace::runStep("transfer-done");

    long status = 0;
    const CURLcode infoCode = curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (infoCode != CURLE_OK)
        status = 0;

    switch (ended) {
    case Ended::Cancelled:
        return failure(FailureKind::Cancelled, "the transfer was stopped", status);
    case Ended::SizeLimit:
        return failure(FailureKind::SizeLimit,
                       "the answer passed " + std::to_string(settings.pageSizeLimit) + " bytes",
                       status);
    case Ended::Failed: return failure(FailureKind::Other, runError, status);
    case Ended::Done: break;
    }

    if (code != CURLE_OK)
        return transferFailure(code, easy, transfer, errorBuffer, status);
    if (infoCode != CURLE_OK)
        return failure(FailureKind::Other, std::string("cannot read the response's status: ") +
                                               curl_easy_strerror(infoCode));
    if (status < 200 || status > 299)
        return failure(FailureKind::HttpStatus, statusReason(status, transfer), status);
    if (!file->commit(files::newFilePermissions(), files::ReplacingFile::Replacement::Swapped))
        return fileFailure(*file->error(), status);

    GetResult result;
    result.ok = true;
    result.status = status;
    if (auto error = readRedirectedAddress(easy, result.redirectedAddress))
        return failure(FailureKind::Other, *error, status);
    return result;
}

}  // namespace FB::detail
