#pragma once
// The run's download: the page the address names, fetched through the run's sink, which keeps it in
// the page file and scans it from that very file while it arrives (scan_page.h), its list's lines
// written as the references are found, so only its tail is left to scan when the last byte comes.

#include "http/fb.h"

#include <string_view>

// Fetches `documentPath` from `host` through `page` and `proxy` on the run's one connection,
// opened and closed here.
FB::GetResult fetchPage(std::string_view host, FB::Scheme scheme, std::string_view documentPath,
                        const FB::ProxySetting& proxy, FB::PageSink& page);
