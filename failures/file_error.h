#pragma once
// How a file step failed, in one shape for every file the program writes or reads: the step, the
// file as the user knows it (never a temporary name beside it) and the system's error number. A
// plain value, held alike by the file layer that makes it, the HTTP client that hands it on from
// the page's sink, and the run that reports it.

#include <string>

namespace failures {

struct FileError {
    std::string action;  // "cannot write", "cannot replace", ...
    std::string file;    // the file the user knows: work.html, LIST.TXT
    int number = 0;      // errno
    // The file exists and its owner made it read-only, so it is left as it is.
    bool readOnlyTarget = false;
    // The folder the file belongs in was removed while the program worked in it.
    bool folderGone = false;
};

// "<action> <file>: <system's error text>", all in English whatever the locale, for a developer:
// a test's or a benchmark's message.
std::string describe(const FileError& error);

// What a person may quote of it, in no words of ours: the file, the system's error text in the
// user's language and the error's symbolic name ("LIST.TXT: 許可がありません (EACCES)").
std::string systemDetail(const FileError& error);

}  // namespace failures
