#pragma once
// The file side of every sink a download writes the page through (link/page_sink.h): the new
// version of the page's local file (files/replacing_file.h), made when the download opens it, made
// room for when a write finds the disk full, and put in the file's place when the page came whole;
// otherwise thrown away with the sink. What a sink does with the page as it arrives is its own:
// the run's scan reads it back (scan_page.h), a test's recorder notes it.

#include "failures/file_error.h"
#include "files/replacing_file.h"
#include "http/fb.h"
#include "listgen/run_files.h"

#include <optional>
#include <string>
#include <variant>

class PageFile : public FB::PageSink {
public:
    explicit PageFile(std::string localFile = std::string(pageFileName));

    std::variant<int, failures::FileError> open() final;
    std::optional<failures::FileError> writeFailed(int errorNumber) final;
    // Keeps the mode a new file gets; the replaced page's blocks are held until
    // files::releaseReplacedVersions(), so the page's commit need not wait for them.
    std::optional<failures::FileError> store() final;

protected:
    // The page's file, open for reading: the new version while it is written, the page in the local
    // file's place once stored; -1 before open() and after a failure.
    int descriptor() const { return file_ ? file_->descriptor() : -1; }

private:
    // The file's failure, or one of its own for a step the file did not get to take.
    failures::FileError failureOf(const char* action, int number) const;

    std::string localFile_;
    std::optional<files::ReplacingFile> file_;
};
