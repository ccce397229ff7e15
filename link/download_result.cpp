/*
 * Builds a download's result as one of three outcomes and reads the status and detail back from
 * whichever it holds.
 */
#include "link/download_result.h"

#include "text/readable_text.h"

namespace download {

Result Result::stored(long status)
{
    return Result(PageStored{status});
}

Result Result::failed(FailureKind kind, std::string_view reason, long status)
{
    return Result(DownloadFailure{kind, text::readable(reason), status});
}

Result Result::fileFailed(FileStep step, failures::FileError error, long status)
{
    return Result(PageFileFailure{step, std::move(error), status});
}

long Result::status() const
{
    // Compiles only while each alternative of Outcome has a `status` member.
    return std::visit([](const auto& outcome) { return outcome.status; }, outcome_);
}

std::string Result::detail() const
{
    // The reason was made readable in failed(); a file's error is kept as it came and made
    // readable only here.
    if (const DownloadFailure* failed = failure())
        return failed->reason;
    if (const PageFileFailure* failed = fileFailure())
        return text::readable(failures::systemDetail(failed->error));
    return {};
}

}  // namespace download
