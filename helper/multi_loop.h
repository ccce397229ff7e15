#pragma once
// Runs one transfer to its end on libcurl's multi interface, on the caller's thread, in polls of a
// few milliseconds: between them the caller is asked whether to go on, bytes or no bytes, so a stop
// is heard at once even from a server that sends nothing.

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace download::engine {

// One easy handle inside a multi handle made before it (the download helper makes the multi handle
// before it confines itself); the easy handle is taken out again before it is cleaned up, and the
// multi handle stays its maker's.
class TransferHandles {
public:
    explicit TransferHandles(CURLM* multi) : multi_(multi) {}
    TransferHandles(const TransferHandles&) = delete;
    TransferHandles& operator=(const TransferHandles&) = delete;
    ~TransferHandles();

    // False when libcurl had no memory for the easy handle, or there is no multi handle.
    bool made() const { return easy_ && multi_ != nullptr; }
    CURL* easy() const { return easy_.get(); }
    CURLM* multi() const { return multi_; }
    // Adds the easy handle to the multi handle, once its options are set; gives why it could not.
    std::optional<std::string> add();

private:
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy_{curl_easy_init(), &curl_easy_cleanup};
    CURLM* multi_;
    bool added_ = false;
};

using MultiHandle = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;

// How a run of the transfer ended.
struct Ended {
    enum class Way {
        Done,       // the transfer is over; `code` is its result
        Cancelled,  // keepGoing asked to stop
        SizeLimit,  // the answers' bodies passed the limit as sent
        Failed,     // the multi interface itself failed; `error` says how
    };
    Way way = Way::Failed;
    CURLcode code = CURLE_OK;
    std::string error;
};

// Drives the transfer of `handles` to its end, asking `keepGoing` after each poll. The bodies of
// followed redirects are read and dropped without reaching the write callback, so only this sees
// an endless one: the bodies as sent are held against `sizeLimit` too.
Ended runToEnd(const TransferHandles& handles, std::uint64_t sizeLimit,
               const std::function<bool()>& keepGoing);

}  // namespace download::engine
