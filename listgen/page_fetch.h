#pragma once
// The run's download with its scan: the page the address names goes into the page file, and is
// scanned from that very file while it arrives (scan_page.h), so only its tail is left to scan
// when the last byte comes.

#include "http/fb.h"
#include "listgen/reference_list.h"
#include "listgen/reference_scanner.h"

#include <functional>
#include <string_view>

struct FetchedPage {
    // Whether the page arrived; a page that could not be read back while it arrived is the
    // download's failure too (kind BodyObserverFailed, with the file's error).
    FB::GetResult download;
    ScanResult scan;  // the page's references; nothing found unless download.ok
};

// Fetches `documentPath` from `host` into the page file, creating `list` anew and filling it as
// the body arrives. `keepGoing` is the download's (TransferHooks::keepGoing).
FetchedPage fetchPage(std::string_view host, FB::Scheme scheme, std::string_view documentPath,
                      ReferenceList& list, std::function<bool()> keepGoing);
