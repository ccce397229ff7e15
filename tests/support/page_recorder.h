#pragma once
// A page's sink for tests of the HTTP client: it keeps the page in its file as a run's sink does
// (listgen/page_file.h) and notes all the download told it, reading back what arrived at each call
// as the run's scan would; it can stop the download at a given keepGoing call, or fail at a given
// arrival as a scan that cannot read the page back does.

#include "listgen/page_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

class PageRecorder final : public PageFile {
public:
    explicit PageRecorder(std::string localFile = "work.html") : PageFile(std::move(localFile)) {}

    void begin(std::optional<std::string> finalAddress) override
    {
        begins.push_back(std::move(finalAddress));
    }

    std::optional<failures::FileError> arrived(std::uint64_t end) override
    {
        ++arrivals;
        if (arrivals == failAtArrival)
            return failures::FileError{"cannot read", "work.html", EIO};
        if (begins.size() != 1 || end < readBack.size()) {
            readBackFailed = true;
            return std::nullopt;
        }
        std::string piece(static_cast<std::size_t>(end - readBack.size()), '\0');
        if (::pread(descriptor(), piece.data(), piece.size(),
                    static_cast<off_t>(readBack.size())) != static_cast<ssize_t>(piece.size()))
            readBackFailed = true;
        readBack += piece;
        return std::nullopt;
    }

    bool keepGoing() override { return ++keepGoingCalls != stopAtCall; }

    // What begin() was told, each time it was called.
    std::vector<std::optional<std::string>> begins;
    // The page as read back from its file at each arrival, in order.
    std::string readBack;
    // An arrival came before begin() or after a second begin(), said less than the one before, or
    // named bytes the file did not hold.
    bool readBackFailed = false;
    int arrivals = 0;
    int keepGoingCalls = 0;
    int stopAtCall = 0;     // 0: never
    int failAtArrival = 0;  // 0: never
};

}  // namespace testkit
