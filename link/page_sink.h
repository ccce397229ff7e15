#pragma once
// Everything one download tells its caller goes through one PageSink, handed to the download (the
// program's FB::HTTPGET, the helper's engine): the sink owns the new version of the page's local file and gives the download the descriptor to
// write the page into; the download says once where the page came from, then how far the page has
// arrived in that file, and asks every few milliseconds whether to go on; when the page came whole
// the sink puts it in the local file's place. Each call carries plain values and the one
// descriptor, so the download needs nothing of the caller's memory: it could as well run in a
// process of its own that holds only that descriptor.
//
// The download calls, on the caller's thread and in this order: open() once, before anything is
// sent; begin() once, before the first byte of the final answer's body is written, arrived()
// after each write, writeFailed() when a write fails; store() once, when the page came whole and
// the final answer is a 2xx one. keepGoing() comes between them every few milliseconds, bytes or
// no bytes. Once the sink gives a failure, or the download fails, it is not called again; a new
// version that was not stored is the sink's to throw away.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "failures/file_error.h"

namespace download {

class PageSink {
public:
    virtual ~PageSink() = default;

    // The descriptor to write the page into, from its first byte on: the new version of the local
    // file, empty, open for writing (and reading, for the sink). Or why it cannot be made, in
    // which case nothing is sent.
    virtual std::variant<int, failures::FileError> open() = 0;

    // Where the page comes from: after redirects, the address the last one led to, as libcurl
    // followed it (its host as the redirect wrote it, its path escaped); nothing when the page came
    // without a redirect. Comes before the first byte of the body, if the body has any.
    virtual void begin(std::optional<std::string> finalAddress) = 0;

    // The page's bytes from offset 0 up to `end` are in the file. Gives why the sink could not take
    // them (it could not read them back); the download then stops.
    virtual std::optional<failures::FileError> arrived(std::uint64_t end) = 0;

    // False stops the download at once; it then fails as cancelled.
    virtual bool keepGoing() = 0;

    // A write into the descriptor failed with `errorNumber`. When that was for want of space and
    // the sink could make room, gives nothing: the write is tried once more. Otherwise gives the
    // failure to report, naming the local file.
    virtual std::optional<failures::FileError> writeFailed(int errorNumber) = 0;

    // The page came whole: puts it in the local file's place. Gives why it could not.
    virtual std::optional<failures::FileError> store() = 0;
};

}  // namespace download
