#include "http/curl_download.h"

#include <curl/curl.h>
#include <curl/header.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "files/replacing_file.h"
#include "http/content_decoder.h"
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

// libcurl 7.88 refuses an answer whose header lines, over the whole transfer (redirects included),
// pass this many bytes; it says so only as a receive error.
constexpr curl_off_t responseHeaderLimit = 300 * 1024;

// A body that could not be decoded: why, in the terms of FailureKind, and the decoder's detail.
struct DecodingFailure {
    FailureKind kind;
    std::string detail;
};

// What one transfer shares with libcurl's callbacks.
struct Transfer {
    Transfer(files::ReplacingFile& page, std::uint64_t limit, const TransferHooks& callerHooks)
        : file(page), sizeLimit(limit), hooks(callerHooks)
    {
    }

    files::ReplacingFile& file;
    std::uint64_t sizeLimit = 0;
    // Decoded body bytes, so that a small compressed body cannot hide a huge page.
    std::uint64_t received = 0;
    bool passedSizeLimit = false;
    const TransferHooks& hooks;
    CURL* easy = nullptr;
    std::optional<failures::FileError> observerFailure;
    // From the last status line seen, redirects and interim answers included.
    long lastStatusCode = 0;
    std::string lastStatusPhrase;
    // Whether an answer's header lines are still arriving: from the start, and from each status
    // line to the blank line that ends the block.
    bool inHeaders = true;
    bool bodyStarted = false;
    // Made at the final answer's first body byte when that answer is a 2xx one with codings.
    std::optional<ContentDecoder> decoder;
    std::optional<DecodingFailure> decodingFailure;
};

// A piece of the page as it is meant to be read: counted against the limit, written, shown to
// the observer. False stops the transfer; the transfer says why.
bool keepDecoded(Transfer& transfer, std::string_view piece)
{
    if (piece.size() > transfer.sizeLimit - transfer.received) {
        transfer.passedSizeLimit = true;
        return false;
    }
    transfer.received += piece.size();
    if (!transfer.file.write(piece))
        return false;
    if (transfer.hooks.bodyObserver) {
        transfer.observerFailure = transfer.hooks.bodyObserver(piece, transfer.file.descriptor());
        if (transfer.observerFailure)
            return false;
    }
    return true;
}

// The final answer's Content-Encoding, its header lines joined in order. Redirects and interim
// answers carry codings of their own, so this is read at the first body byte, from the answer
// whose body it is.
std::optional<std::string> contentEncoding(CURL* easy, std::string& error)
{
    std::string value;
    curl_header* header = nullptr;
    for (std::size_t index = 0;; ++index) {
        const CURLHcode code =
            curl_easy_header(easy, "Content-Encoding", index, CURLH_HEADER, -1, &header);
        if (code == CURLHE_MISSING || (code == CURLHE_BADINDEX && index > 0))
            return value;
        if (code != CURLHE_OK) {
            error = "cannot read the answer's Content-Encoding (curl_easy_header code " +
                    std::to_string(static_cast<int>(code)) + ")";
            return std::nullopt;
        }
        if (index > 0)
            value += ", ";
        value += header->value;
        if (index + 1 >= header->amount)
            return value;
    }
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

// At the first body byte: a 2xx answer with codings is decoded from here on; any other answer's
// body is not the page and passes as it came. False: the body cannot be read.
bool startBody(Transfer& transfer)
{
    transfer.bodyStarted = true;
    if (transfer.hooks.bodyStarts) {
        std::string address;
        if (auto error = readRedirectedAddress(transfer.easy, address)) {
            transfer.decodingFailure = {FailureKind::Other, *error};
            return false;
        }
        transfer.hooks.bodyStarts(address);
    }
    long status = 0;
    if (curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
        transfer.decodingFailure = {FailureKind::Other, "cannot read the response's status"};
        return false;
    }
    if (status < 200 || status > 299)
        return true;
    std::string error;
    const std::optional<std::string> value = contentEncoding(transfer.easy, error);
    if (!value) {
        transfer.decodingFailure = {FailureKind::Other, error};
        return false;
    }
    const ListedCodings listed = parseContentEncoding(*value);
    if (!listed.unsupported.empty()) {
        transfer.decodingFailure = {FailureKind::CodingUnsupported, listed.unsupported};
        return false;
    }
    if (!listed.codings.empty())
        transfer.decoder.emplace(listed.codings, [&transfer](std::string_view decoded) {
            return keepDecoded(transfer, decoded);
        });
    return true;
}

// The decoder's verdict on a body it could not take, as the transfer reports it.
DecodingFailure decodingFailure(ContentDecoder::Status status, const ContentDecoder& decoder)
{
    using Status = ContentDecoder::Status;
    switch (status) {
    case Status::Unfinished: return {FailureKind::CutShort, decoder.detail()};
    case Status::Corrupt: return {FailureKind::CodingCorrupt, decoder.detail()};
    case Status::Unsupported: return {FailureKind::CodingUnsupported, decoder.detail()};
    case Status::OutOfMemory: return {FailureKind::AnswerTooLarge, decoder.detail()};
    case Status::Ok:
    case Status::SinkStopped: break;
    }
    return {FailureKind::Other, "the page's decoder stopped"};
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    const std::string_view piece(data, bytes);
    // Any count other than `bytes` makes libcurl stop with CURLE_WRITE_ERROR.
    if (!transfer.bodyStarted && !startBody(transfer))
        return 0;
    if (!transfer.decoder)
        return keepDecoded(transfer, piece) ? bytes : 0;
    const ContentDecoder::Status status = transfer.decoder->feed(piece);
    if (status == ContentDecoder::Status::Ok)
        return bytes;
    // The sink's own refusals (the limit, the file, the observer) are recorded where they arose.
    if (status != ContentDecoder::Status::SinkStopped)
        transfer.decodingFailure = decodingFailure(status, *transfer.decoder);
    return 0;
}

// Keeps the code and reason phrase of each status line ("HTTP/1.1 404 Not Found"); the last one is
// the final response's. HTTP/2 status lines carry no phrase. Notes where each header block ends.
size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (line == "\r\n" || line == "\n") {
        transfer.inHeaders = false;
        return bytes;
    }
    if (!line.starts_with("HTTP/"))
        return bytes;
    transfer.inHeaders = true;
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

GetResult fileFailure(const failures::FileError& error, long status = 0,
                      FailureKind kind = FailureKind::File)
{
    GetResult result = failure(kind, failures::systemDetail(error), status);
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
    if (code == CURLE_WRITE_ERROR && transfer.decodingFailure)
        return failure(transfer.decodingFailure->kind, transfer.decodingFailure->detail, status);
    if (code == CURLE_FILESIZE_EXCEEDED)
        return failure(FailureKind::SizeLimit, "the page declares more than " + limit + " bytes",
                       status);
    const std::string text = transferError(code, errorBuffer);
    // Only a redirect's target is parsed once the transfer runs: the typed address was built
    // into a URL before it began.
    const bool redirected = status >= 300 && status <= 399;
    if (redirected && (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL))
        return failure(FailureKind::BadRedirect, text, status);
    if (code == CURLE_URL_MALFORMAT)
        return failure(FailureKind::BadAddress, "the address is not a usable URL (" + text + ")");
    // libcurl says "out of memory" for a header line longer than it holds, and "receive error"
    // for header lines past its total: while headers arrive, either is the headers' size.
    curl_off_t headerBytes = 0;
    if (transfer.inHeaders && code == CURLE_OUT_OF_MEMORY)
        return failure(FailureKind::HeadersTooLarge,
                       "a header line longer than the client holds (" + text + ")", status);
    if (code == CURLE_RECV_ERROR &&
        curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headerBytes) == CURLE_OK &&
        headerBytes > responseHeaderLimit)
        return failure(FailureKind::HeadersTooLarge, text, status);
    return failure(kindOf(code, easy), text, status);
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
    failures::FileError fileError;
    std::optional<files::ReplacingFile> file =
        files::ReplacingFile::create(target.string(), fileError);
    if (!file)
        return fileFailure(fileError);

    // Declared before the handles, which point at them until they are cleaned up.
    Transfer transfer(*file, settings.pageSizeLimit, hooks);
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
    transfer.easy = easy;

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
    // libcurl would call an unfinished coded stream a complete page, so it hands over the body as
    // sent and the program decodes it, offering just the codings it decodes.
    options.set("CURLOPT_ACCEPT_ENCODING", CURLOPT_ACCEPT_ENCODING, acceptedCodings);
    options.set("CURLOPT_HTTP_CONTENT_DECODING", CURLOPT_HTTP_CONTENT_DECODING, 0L);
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
    if (transfer.decoder) {
        const ContentDecoder::Status decoded = transfer.decoder->finish();
        if (decoded != ContentDecoder::Status::Ok) {
            const DecodingFailure failed = decodingFailure(decoded, *transfer.decoder);
            return failure(failed.kind, failed.detail, status);
        }
    }
    // Read before the commit, so that a result which is not a success never follows a replaced
    // file.
    GetResult result;
    if (auto error = readRedirectedAddress(easy, result.redirectedAddress))
        return failure(FailureKind::Other, *error, status);
    // The page came whole: what fails now is putting it in place, not fetching it.
    if (!file->commit(files::newFilePermissions(), files::ReplacingFile::Replacement::Swapped))
        return fileFailure(*file->error(), status, FailureKind::NotStored);
    result.ok = true;
    result.status = status;
    return result;
}

}  // namespace FB::detail
