#pragma once
// The run's scan step: the pure scanner core (reference_scanner.h) around the boxes and the page
// file.

#include "files/file_error.h"
#include "files/unique_fd.h"
#include "listgen/reference_list.h"

#include <optional>

struct ScanOutcome {
    int count = 0;                            // filled entries, as entryCount is set
    bool overflowed = false;                  // more references than the list keeps
    std::optional<files::FileError> failure;  // why the page could not be read
};

// Creates `list` anew, reads the extension boxes EDIT2 ... EDIT6 once, reads the page from `page`
// (the file the download wrote, open; never written to), runs the core, sets entryCount and gives
// the outcome. The page is mapped, or read whole where it cannot be mapped.
ScanOutcome scanPage(ReferenceList& list, const files::UniqueFd& page);
