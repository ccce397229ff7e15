#include "http/fb.h"

#include "text/readable_text.h"

namespace FB {

GetResult GetResult::stored(long status)
{
    return GetResult(PageStored{status});
}

GetResult GetResult::failed(FailureKind kind, std::string_view reason, long status)
{
    return GetResult(DownloadFailure{kind, text::readable(reason), status});
}

GetResult GetResult::fileFailed(FileStep step, failures::FileError error, long status)
{
    return GetResult(PageFileFailure{step, std::move(error), status});
}

long GetResult::status() const
{
    return std::visit([](const auto& outcome) { return outcome.status; }, outcome_);
}

std::string GetResult::detail() const
{
    if (const DownloadFailure* failed = failure())
        return failed->reason;
    if (const PageFileFailure* failed = fileFailure())
        return text::readable(failures::systemDetail(failed->error));
    return {};
}

}  // namespace FB
