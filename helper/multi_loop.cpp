#include "helper/multi_loop.h"

#include <utility>

namespace download::engine {

namespace {

// How long one wait for the network lasts at most: the caller is asked at least this often.
constexpr int pollMilliseconds = 10;

std::string multiError(const char* call, CURLMcode code)
{
    return std::string("cannot run the transfer (") + call + "): " + curl_multi_strerror(code);
}

// Whether the answers' bodies received so far, counted as sent, pass `limit`.
bool receivedMoreThan(CURL* easy, std::uint64_t limit)
{
    curl_off_t received = 0;
    return curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &received) == CURLE_OK &&
           received > 0 && static_cast<std::uint64_t>(received) > limit;
}

Ended failed(std::string error)
{
    return Ended{Ended::Way::Failed, CURLE_OK, std::move(error)};
}

}  // namespace

TransferHandles::~TransferHandles()
{
    // Nothing is left to report a failure to; the handles go either way.
    if (added_)
        static_cast<void>(curl_multi_remove_handle(multi_, easy_.get()));
}

std::optional<std::string> TransferHandles::add()
{
    if (const CURLMcode code = curl_multi_add_handle(multi_, easy_.get()); code != CURLM_OK)
        return multiError("curl_multi_add_handle", code);
    added_ = true;
    return std::nullopt;
}

Ended runToEnd(const TransferHandles& handles, std::uint64_t sizeLimit,
               const std::function<bool()>& keepGoing)
{
    for (;;) {
        int running = 0;
        if (const CURLMcode m = curl_multi_perform(handles.multi(), &running); m != CURLM_OK)
            return failed(multiError("curl_multi_perform", m));
        if (running == 0)
            break;
        if (receivedMoreThan(handles.easy(), sizeLimit))
            return Ended{Ended::Way::SizeLimit, CURLE_OK, {}};
        if (const CURLMcode m =
                curl_multi_poll(handles.multi(), nullptr, 0, pollMilliseconds, nullptr);
            m != CURLM_OK)
            return failed(multiError("curl_multi_poll", m));
        if (keepGoing && !keepGoing())
            return Ended{Ended::Way::Cancelled, CURLE_OK, {}};
    }
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(handles.multi(), &queued))
        if (message->msg == CURLMSG_DONE)
            return Ended{Ended::Way::Done, message->data.result, {}};
    return failed("the transfer ended without a result");
}

}  // namespace download::engine
