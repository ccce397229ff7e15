#include "helper/curl_download.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "helper/answer_headers.h"
#include "helper/content_decoder.h"
#include "helper/failure_kind.h"
#include "helper/multi_loop.h"
#include "helper/request_url.h"
#include "helper/transfer_options.h"
#include "link/authority.h"
#include "text/ascii_case.h"
#include "text/userinfo.h"

namespace download::engine {

namespace {

// A body that could not be decoded, or whose answer could not be read: why, in the terms of
// FailureKind, and the detail.
struct DecodingFailure {
    FailureKind kind;
    std::string detail;
};

// The page's file or its sink failed on what arrived.
struct PageFileStop {
    FileStep step;
    failures::FileError error;
};

struct PassedSizeLimit {};

// Why the transfer stopped libcurl's writes itself, if it did.
using OwnStop = std::variant<std::monostate, PassedSizeLimit, PageFileStop, DecodingFailure>;

// What one transfer shares with libcurl's body callback.
struct Transfer {
    Transfer(PageSink& sink, int fd, std::uint64_t limit) : page(sink), pageFd(fd), sizeLimit(limit)
    {
    }

    PageSink& page;
    int pageFd;
    std::uint64_t sizeLimit;
    CURL* easy = nullptr;
    // Decoded body bytes, so that a small compressed body cannot hide a huge page. Also the
    // page's length in its file.
    std::uint64_t received = 0;
    HeaderLines headers;
    bool bodyStarted = false;
    // Made at the final answer's first body byte when that answer is a 2xx one with codings.
    std::optional<ContentDecoder> decoder;
    OwnStop stop;
};

// Writes all of `bytes` at the end of the page's file; when a write fails, the sink may make room
// for it once. Gives the file's failure, if any.
std::optional<failures::FileError> writeAll(Transfer& transfer, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(transfer.pageFd, bytes.data(), bytes.size());
        if (written >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (std::optional<failures::FileError> failure = transfer.page.writeFailed(errno))
            return failure;
    }
    return std::nullopt;
}

// A piece of the page as it is meant to be read: counted against the limit, written, told to the
// sink. False stops the transfer; the transfer's stop says why.
bool keepDecoded(Transfer& transfer, std::string_view piece)
{
    if (piece.size() > transfer.sizeLimit - transfer.received) {
        transfer.stop = PassedSizeLimit{};
        return false;
    }
    if (std::optional<failures::FileError> failure = writeAll(transfer, piece)) {
        transfer.stop = PageFileStop{FileStep::Write, std::move(*failure)};
        return false;
    }
    transfer.received += piece.size();
    if (std::optional<failures::FileError> failure = transfer.page.arrived(transfer.received)) {
        transfer.stop = PageFileStop{FileStep::Read, std::move(*failure)};
        return false;
    }
    return true;
}

// Why the page cannot come from where the redirects led, judged before any byte of its body is
// stored: at its first body byte, or at its end when it has none. That address must name its host
// in a form the list's reader takes, so that the list never names a host that reads two ways
// (libcurl follows forms that reader refuses).
std::optional<DecodingFailure> refusedFinalAddress(const std::optional<std::string>& address)
{
    if (!address)
        return std::nullopt;
    const AuthorityReading host = readAuthority(text::authorityOf(*address));
    if (host.authority)
        return std::nullopt;
    return DecodingFailure{FailureKind::BadRedirect,
                           "the address redirected to names its host in a form that reads two "
                           "ways: " +
                               host.problem};
}

// At the first body byte: the final answer is judged, then the sink learns where the page comes
// from; a 2xx answer with codings is decoded from here on, and any other answer's body is not the
// page and passes as it came. False: the body cannot be read.
bool startBody(Transfer& transfer)
{
    transfer.bodyStarted = true;
    FinalAddress final = finalAddress(transfer.easy);
    if (!final.error.empty()) {
        transfer.stop = DecodingFailure{FailureKind::Other, final.error};
        return false;
    }
    long status = 0;
    if (curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
        transfer.stop = DecodingFailure{FailureKind::Other, "cannot read the response's status"};
        return false;
    }
    if (auto refused = refusedFinalAddress(final.address)) {
        transfer.stop = std::move(*refused);
        return false;
    }
    transfer.page.begin(std::move(final.address));
    if (status < 200 || status > 299)
        return true;
    std::string error;
    const std::optional<std::string> value = contentEncoding(transfer.easy, error);
    if (!value) {
        transfer.stop = DecodingFailure{FailureKind::Other, error};
        return false;
    }
    const ListedCodings listed = parseContentEncoding(*value);
    if (!listed.unsupported.empty()) {
        transfer.stop = DecodingFailure{FailureKind::CodingUnsupported, listed.unsupported};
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
    // The sink's own refusals (the limit, the file, the page's sink) are recorded where they arose.
    if (status != ContentDecoder::Status::SinkStopped)
        transfer.stop = decodingFailure(status, *transfer.decoder);
    return 0;
}

// libcurl's own words for a failed transfer, without a proxy's password: libcurl quotes a proxy
// it cannot use whole.
std::string transferError(CURLcode code, const char* errorBuffer, const ProxySetting& proxy)
{
    std::string_view text(errorBuffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (text.empty())
        return curl_easy_strerror(code);
    return withoutProxyPasswords(text, proxy);
}

// The scheme of the address the transfer last went to, in lower case; empty when unknown.
std::string effectiveScheme(CURL* easy)
{
    const char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK ||
        effective == nullptr)
        return {};
    const std::string_view address(effective);
    const std::size_t end = address.find("://");
    if (end == std::string_view::npos)
        return {};
    std::string scheme(address.substr(0, end));
    for (char& c : scheme)
        c = ascii::lower(c);
    return scheme;
}

// One attempt's way to the server: the proxy it sets (always set: the download helper's
// environment holds no proxy variable), and the hosts that go direct whatever it says.
struct Route {
    const std::string& proxy;  // CURLOPT_PROXY; "" a direct connection
    const ProxySetting& setting;
};

// A number libcurl keeps about the transfer, or `otherwise` when it cannot be read.
template <typename Number>
Number transferInfo(CURL* easy, CURLINFO info, Number otherwise)
{
    Number value = otherwise;
    return curl_easy_getinfo(easy, info, &value) == CURLE_OK ? value : otherwise;
}

// What is known of a transfer that libcurl ended with `code`.
EndFacts endFacts(CURLcode code, const Transfer& transfer, long status, const std::string& scheme,
                  const Route& route)
{
    EndFacts facts;
    facts.code = code;
    facts.status = status;
    facts.inHeaders = transfer.headers.inHeaders;
    facts.headerBytes = transferInfo<curl_off_t>(transfer.easy, CURLINFO_HEADER_SIZE, 0);
    facts.verifyResult = transferInfo<long>(transfer.easy, CURLINFO_SSL_VERIFYRESULT, -1);
    facts.scheme = scheme;
    facts.stoppedWrites = !std::holds_alternative<std::monostate>(transfer.stop) ||
                          transfer.headers.contradictoryLengths.has_value();
    facts.connectStatus = transferInfo<long>(transfer.easy, CURLINFO_HTTP_CONNECTCODE, 0);
    facts.connected = transferInfo<curl_off_t>(transfer.easy, CURLINFO_CONNECT_TIME_T, 0) > 0;
    // Redirects keep the route that was set, the environment's choice included (the program
    // read it as libcurl would and set it). With hosts that go direct, whether this one did is
    // libcurl's to know: the fault is then not told as the proxy's.
    facts.throughProxy = !route.proxy.empty() && route.setting.noProxy.empty();
    return facts;
}

// The transfer's own stop, as its result.
Result ownStopFailure(const Transfer& transfer, long status)
{
    if (transfer.headers.contradictoryLengths)
        return Result::failed(FailureKind::InvalidAnswer, *transfer.headers.contradictoryLengths,
                              status);
    if (const auto* file = std::get_if<PageFileStop>(&transfer.stop))
        return Result::fileFailed(file->step, file->error, status);
    if (const auto* decoding = std::get_if<DecodingFailure>(&transfer.stop))
        return Result::failed(decoding->kind, decoding->detail, status);
    return Result::failed(FailureKind::SizeLimit,
                          "the page passed " + std::to_string(transfer.sizeLimit) + " bytes",
                          status);
}

Result transferFailure(CURLcode code, const Transfer& transfer, const char* errorBuffer,
                       long status, const Route& route)
{
    const std::string scheme = effectiveScheme(transfer.easy);
    const EndFacts facts = endFacts(code, transfer, status, scheme, route);
    const std::optional<FailureKind> kind = failureKind(facts);
    if (!kind)
        return ownStopFailure(transfer, status);
    const std::string text = transferError(code, errorBuffer, route.setting);
    // A tunnel the proxy refused: its answer is the only one that came.
    if (status == 0 && facts.connectStatus >= 300)
        return Result::failed(*kind, text, facts.connectStatus);
    // libcurl refuses a declared length over the limit before the body, and libcurl 8 also a body
    // of no declared length once it passes the limit.
    if (*kind == FailureKind::SizeLimit)
        return Result::failed(
            *kind,
            (transfer.bodyStarted ? "the page passed " : "the page declares more than ") +
                std::to_string(transfer.sizeLimit) + " bytes",
            status);
    if (*kind == FailureKind::BadAddress && code == CURLE_URL_MALFORMAT)
        return Result::failed(*kind, "the address is not a usable URL (" + text + ")");
    if (*kind == FailureKind::HeadersTooLarge && outgrewTheClient(code))
        return Result::failed(
            *kind, "the answer's header lines outgrew what the client holds (" + text + ")",
            status);
    return Result::failed(*kind, text, status);
}

// One transfer of `url` along `route` into the page's file at `pageFd`, in `multi`. Sets
// `bodyStarted` when the page's sink heard of the page's beginning.
Result transferOnce(CURLU* url, PageSink& page, int pageFd, const Settings& settings, CURLM* multi,
                    const Route& route, bool& bodyStarted)
{
    // Declared before the handles, which point at them until they are cleaned up.
    Transfer transfer(page, pageFd, settings.pageSizeLimit);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::optional<CurlList> connectTo = connectToList(settings);
    if (!connectTo)
        return Result::failed(FailureKind::AnswerTooLarge, "out of memory");

    TransferHandles handles(multi);
    if (!handles.made())
        return Result::failed(FailureKind::AnswerTooLarge,
                              "cannot start an HTTP transfer (out of memory)");
    transfer.easy = handles.easy();
    const TransferTargets targets{.url = url,
                                  .errorBuffer = errorBuffer,
                                  .connectTo = connectTo->get(),
                                  .proxy = route.proxy,
                                  .noProxy = route.setting.noProxy,
                                  .onBody = &onBody,
                                  .body = &transfer,
                                  .onHeader = &onHeaderLine,
                                  .headers = &transfer.headers};
    if (auto error = setTransferOptions(handles.easy(), settings, targets))
        return Result::failed(FailureKind::Other, *error);
    if (auto error = handles.add())
        return Result::failed(FailureKind::Other, *error);

    const Ended ended =
        runToEnd(handles, settings.pageSizeLimit, [&page] { return page.keepGoing(); });
    bodyStarted = transfer.bodyStarted;

    long status = 0;
    const CURLcode infoCode = curl_easy_getinfo(handles.easy(), CURLINFO_RESPONSE_CODE, &status);
    if (infoCode != CURLE_OK)
        status = 0;

    switch (ended.way) {
    case Ended::Way::Cancelled:
        return Result::failed(FailureKind::Cancelled, "the transfer was stopped", status);
    case Ended::Way::SizeLimit:
        return Result::failed(
            FailureKind::SizeLimit,
            "the answer passed " + std::to_string(settings.pageSizeLimit) + " bytes", status);
    case Ended::Way::Failed: return Result::failed(FailureKind::Other, ended.error, status);
    case Ended::Way::Done: break;
    }

    if (ended.code != CURLE_OK)
        return transferFailure(ended.code, transfer, errorBuffer, status, route);
    if (infoCode != CURLE_OK)
        return Result::failed(FailureKind::Other,
                              std::string("cannot read the response's status: ") +
                                  curl_easy_strerror(infoCode));
    if (!transfer.bodyStarted) {
        // An empty body: the final answer is judged here, whatever its status, as its first body
        // byte would have had it judged.
        const FinalAddress final = finalAddress(handles.easy());
        if (!final.error.empty())
            return Result::failed(FailureKind::Other, final.error, status);
        if (auto refused = refusedFinalAddress(final.address))
            return Result::failed(refused->kind, refused->detail, status);
    }
    if (status < 200 || status > 299)
        return Result::failed(statusFailureKind(status), statusReason(status, transfer.headers),
                              status);
    if (transfer.decoder) {
        const ContentDecoder::Status decoded = transfer.decoder->finish();
        if (decoded != ContentDecoder::Status::Ok) {
            const DecodingFailure failed = decodingFailure(decoded, *transfer.decoder);
            return Result::failed(failed.kind, failed.detail, status);
        }
    }
    // The page came whole: what fails now is putting it in place, not fetching it.
    if (std::optional<failures::FileError> failure = page.store())
        return Result::fileFailed(FileStep::Store, std::move(*failure), status);
    return Result::stored(status);
}

}  // namespace

std::optional<std::string> startLibcurl()
{
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK)
        return std::string("cannot start the HTTP library: ") + curl_easy_strerror(code);
    return std::nullopt;
}

Result download(const Request& request, PageSink& page, CURLM* multi)
{
    // Opened first, so that a folder that cannot take the page fails before anything is sent.
    std::variant<int, failures::FileError> opened = page.open();
    if (auto* error = std::get_if<failures::FileError>(&opened))
        return Result::fileFailed(FileStep::Write, std::move(*error));
    const int pageFd = std::get<int>(opened);

    std::string urlError;
    const RequestUrl url = requestUrl(request.url, request.host, request.port, urlError);
    if (!url)
        return Result::failed(FailureKind::BadAddress, urlError);

    static const std::vector<std::string> directOnly{""};
    const ProxySetting& proxy = request.proxy;
    const std::vector<std::string>& routes = proxy.routes.empty() ? directOnly : proxy.routes;
    for (std::size_t next = 0;; ++next) {
        bool bodyStarted = false;
        Result result = transferOnce(url.get(), page, pageFd, request.settings, multi,
                                     Route{routes[next], proxy}, bodyStarted);
        // A proxy that was never reached has sent nothing: the next route starts afresh, into
        // the same empty file. The last route's failure is the one told.
        const DownloadFailure* failed = result.failure();
        if (failed == nullptr || !proxyNotReached(failed->kind) || bodyStarted ||
            next + 1 == routes.size())
            return result;
    }
}

}  // namespace download::engine
