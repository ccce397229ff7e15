#pragma once
// The run's download with its scan: the page the address names goes into the page file, and is
// scanned from that very file while it arrives (scan_page.h), its list's lines written as the
// references are found, so only its tail is left to scan when the last byte comes.

#include "http/fb.h"
#include "listgen/reference_scanner.h"
#include "listgen/scan_page.h"

#include <functional>
#include <string>
#include <string_view>

struct FetchedPage {
    // Whether the page arrived; a page that could not be read back while it arrived is the
    // download's failure too (kind BodyObserverFailed, with the file's error).
    FB::GetResult download;
    ScanResult scan;  // the page's references; nothing found unless download.ok
};

// Fetches `documentPath` from `host` into the page file, feeding `scan` as the body arrives.
// `keepGoing` is the download's (TransferHooks::keepGoing). `redirectedAddress` is set as soon as
// the page's body begins, before `scan` sees any of it, to where redirects led (empty without
// one), so that the list's base is known while the page arrives.
FetchedPage fetchPage(std::string_view host, FB::Scheme scheme, std::string_view documentPath,
                      PageScan& scan, std::function<bool()> keepGoing,
                      std::string& redirectedAddress);
