#include "http/curl_download.h"

#include <curl/curl.h>

#include <cstring>

#include <filesystem>
#include <memory>
#include <optional>

#include "files/replacing_file.h"
#include "files/run_trace.h"
#include "http/readable_text.h"

namespace FB::detail {

namespace {

constexpr long maxRedirects = 10;
constexpr long stalledBelowBytesPerSecond = 1;
constexpr const char* userAgent = "Tovanel/" TOVANEL_VERSION_TEXT;
constexpr const char* allowedProtocols = "http,https";

// What one transfer shares with libcurl's callbacks.
struct Transfer {
    files::ReplacingFile& file;
    void (*progress)() = nullptr;
    long lastStatusCode =
        0;  // from the last status line seen, redirects and interim answers included
    std::string lastStatusPhrase;
};

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Any count other than `bytes` makes libcurl stop with CURLE_WRITE_ERROR.
    return transfer.file.write(std::string_view(data, bytes)) ? bytes : 0;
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

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto& transfer = *static_cast<const Transfer*>(user);
    if (transfer.progress != nullptr)
        transfer.progress();
    return 0;  // never abort the transfer from here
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

}  // namespace

GetResult failure(const std::string& reason, long status)
{
    GetResult result;
    result.status = status;
    result.reason = readableText(reason);
    return result;
}

GetResult download(const std::string& url, std::string_view localFile,
                   const internal::Timeouts& timeouts, void (*progress)())
{
    if (auto error = ensureGlobalInit())
        return failure(*error);

    // Made first, so that a directory that cannot take the file fails before anything is sent.
    const std::filesystem::path target(localFile);
    if (!target.has_filename())
        return failure("no file name to save the page under: \"" + std::string(localFile) + "\"");
    files::FileError fileError;
    std::optional<files::ReplacingFile> file =
        files::ReplacingFile::create(target.string(), fileError);
    if (!file)
        return failure(files::describe(fileError));

    // Declared before the handle, which points at them until it is cleaned up.
    Transfer transfer{*file, progress, 0, {}};
    char errorBuffer[CURL_ERROR_SIZE] = {};

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                               &curl_easy_cleanup);
    if (!handle)
        return failure("cannot start an HTTP transfer (out of memory?)");

    OptionSetter options(handle.get());
    options.set("CURLOPT_ERRORBUFFER", CURLOPT_ERRORBUFFER, errorBuffer);
    options.set("CURLOPT_NOSIGNAL", CURLOPT_NOSIGNAL, 1L);
    options.set("CURLOPT_URL", CURLOPT_URL, url.c_str());
    options.set("CURLOPT_PROTOCOLS_STR", CURLOPT_PROTOCOLS_STR, allowedProtocols);
    options.set("CURLOPT_REDIR_PROTOCOLS_STR", CURLOPT_REDIR_PROTOCOLS_STR, allowedProtocols);
    options.set("CURLOPT_FOLLOWLOCATION", CURLOPT_FOLLOWLOCATION, 1L);
    options.set("CURLOPT_MAXREDIRS", CURLOPT_MAXREDIRS, maxRedirects);
    options.set("CURLOPT_CONNECTTIMEOUT", CURLOPT_CONNECTTIMEOUT,
                static_cast<long>(timeouts.connect.count()));
    options.set("CURLOPT_LOW_SPEED_LIMIT", CURLOPT_LOW_SPEED_LIMIT, stalledBelowBytesPerSecond);
    options.set("CURLOPT_LOW_SPEED_TIME", CURLOPT_LOW_SPEED_TIME,
                static_cast<long>(timeouts.stalled.count()));
    options.set("CURLOPT_USERAGENT", CURLOPT_USERAGENT, userAgent);
    options.set("CURLOPT_ACCEPT_ENCODING", CURLOPT_ACCEPT_ENCODING, "");  // all it can decode
    options.set("CURLOPT_WRITEFUNCTION", CURLOPT_WRITEFUNCTION, &onBody);
    options.set("CURLOPT_WRITEDATA", CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    options.set("CURLOPT_HEADERFUNCTION", CURLOPT_HEADERFUNCTION, &onHeader);
    options.set("CURLOPT_HEADERDATA", CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    if (progress != nullptr) {
        options.set("CURLOPT_XFERINFOFUNCTION", CURLOPT_XFERINFOFUNCTION, &onProgress);
        options.set("CURLOPT_XFERINFODATA", CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
        options.set("CURLOPT_NOPROGRESS", CURLOPT_NOPROGRESS, 0L);
    }
    if (auto error = options.error())
        return failure(*error);

    const CURLcode code = curl_easy_perform(handle.get());
    files::traceRunStep("transfer-done");

    long status = 0;
    const CURLcode infoCode = curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    if (infoCode != CURLE_OK)
        status = 0;

    if (code == CURLE_WRITE_ERROR && file->error())
        return failure(files::describe(*file->error()), status);
    if (code == CURLE_URL_MALFORMAT)
        return failure("the address is not a usable URL (" + transferError(code, errorBuffer) +
                       ")");
    if (code != CURLE_OK)
        return failure(transferError(code, errorBuffer), status);
    if (infoCode != CURLE_OK)
        return failure(std::string("cannot read the response's status: ") +
                       curl_easy_strerror(infoCode));
    if (status < 200 || status > 299)
        return failure(statusReason(status, transfer), status);
    if (!file->commit(files::newFilePermissions(), files::ReplacingFile::Replacement::Swapped))
        return failure(files::describe(*file->error()), status);

    GetResult result;
    result.ok = true;
    result.status = status;
    result.page = file->takeCommitted();
    return result;
}

}  // namespace FB::detail
