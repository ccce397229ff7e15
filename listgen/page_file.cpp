/*
 * Passes each step of saving a page to a replacement file that exists once open has succeeded.
 * Each step returns the file's own error when it has one, else an error made here.
 */
#include "listgen/page_file.h"

#include "trace/run_trace.h"

#include <cerrno>
#include <utility>

PageFile::PageFile(std::string localFile) : localFile_(std::move(localFile))
{
}

std::variant<int, failures::FileError> PageFile::open()
{
    failures::FileError error;
    std::optional<files::ReplacingFile> created = files::ReplacingFile::create(localFile_, error);
    if (!created)
        return error;
    file_.emplace(std::move(*created));
    return file_->descriptor();
}

std::optional<failures::FileError> PageFile::writeFailed(int errorNumber)
{
    // Nothing is returned when the file could deal with the failure; otherwise the caller gets the
    // error.
    if (file_ && file_->writeFailed(errorNumber))
        return std::nullopt;
    return failureOf("cannot write", errorNumber);
}

std::optional<failures::FileError> PageFile::store()
{
    // The page is in; what follows is putting it in place.
    trace::runStep("transfer-done");
    if (file_ &&
        file_->commit(files::newFilePermissions(), files::ReplacingFile::Replacement::Swapped))
        return std::nullopt;
    // EBADF is reported only when there is no file or it recorded no error.
    return failureOf("cannot replace", EBADF);
}

failures::FileError PageFile::failureOf(const char* action, int number) const
{
    if (file_ && file_->error())
        return *file_->error();
    return failures::FileError{action, localFile_, number};
}
