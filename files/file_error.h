#pragma once
// How a file step failed, in one shape for every file the program writes or reads: the step, the
// file as the user knows it (never a temporary name beside it) and the system's error number.

#include <string>

namespace files {

struct FileError {
    std::string action;  // "cannot write", "cannot replace", ...
    std::string file;    // the file the user knows: work.html, LIST.TXT
    int number = 0;      // errno
    // The file exists and its owner made it read-only, so it is left as it is.
    bool readOnlyTarget = false;
    // The folder the file belongs in was removed while the program worked in it.
    bool folderGone = false;
};

// "<action> <file>: <system's error text>", for a person to read.
std::string describe(const FileError& error);

}  // namespace files
