#pragma once
// The run's download with its scan: the page the address names goes into the page file, and is
// scanned from that very file while it arrives (scan_page.h), so only its tail is left to scan
// when the last byte comes.

#include "http/fb.h"
#include "listgen/reference_list.h"
#include "listgen/scan_page.h"

#include <optional>
#include <string_view>

struct FetchedPage {
    FB::GetResult download;
    // The scan's outcome; nothing when the download failed for a reason of its own. A page that
    // could not be read back while it arrived stops the download, and that failure is here.
    std::optional<ScanOutcome> scan;
};

// Fetches `documentPath` from `host` into the page file, creating `list` anew and filling it as
// the body arrives. The caller's progress callback (FB::setProgressCallback) stays in force.
FetchedPage fetchPage(std::string_view host, FB::Scheme scheme, std::string_view documentPath,
                      ReferenceList& list);
