#pragma once
// The list writer: turns each collected reference into an address and writes the addresses, one
// per line, to LIST.TXT.

#include "files/file_error.h"
#include "listgen/reference_list.h"
#include "listgen/reference_resolver.h"
#include "listgen/run_files.h"

#include <optional>
#include <string>
#include <string_view>

// Replaces entries 0 to count - 1 by their resolved form and writes each as one line ending in
// "\n" to `listFile` in the working directory. The lines go to a temporary file that is renamed
// over `listFile`, so on failure the earlier file stays whole. A list file its owner made
// read-only is not replaced. Gives what failed, or nothing on success.
std::optional<files::FileError> writeList(ReferenceList& list, int count,
                                          std::string_view baseAddress,
                                          const std::string& listFile = std::string(listFileName));
