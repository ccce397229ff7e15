#pragma once
// The scanner's walk written out literally, byte by byte, as the reference the fast core is held
// against: a forward pass that moves a file service's read position and reads one byte at a time,
// a five-byte window cut after each append, the boxes read and their patterns built at every check,
// and a backward walk that collects the reference into the same window. The three limits are
// applied exactly where the walk meets them: no entry left to store into, no double quote down to
// offset 0, no byte at the file's size.

#include "listgen/reference_scanner.h"

#include <string_view>

// Same contract as scanReferences.
ScanResult scanReferencesByWalk(std::string_view page, const ExtensionTexts& extensions,
                                ReferenceList& list);
