#pragma once
// The run's download: the page the address names, fetched through the run's sink, which keeps it in
// the page file and scans it from that very file while it arrives (scan_page.h), its list's lines
// written as the references are found, so only its tail is left to scan when the last byte comes.

#include "http/fb.h"

#include <string_view>

// Fetches `address`, as the run read it, through `page` and `proxy` on the run's one connection,
// opened and closed here.
FB::GetResult fetchPage(const FB::PageAddress& address, const FB::ProxySetting& proxy,
                        FB::PageSink& page);
