#pragma once
// The proxy the run's download goes through, asked once per run for the address being fetched
// (proxy/desktop_proxy.h): as libcurl finds it in its own environment variables when one of them
// is set, else from the desktop's settings, while the windows repaint and the stop gestures are
// heard. Redirects keep the answer for the typed address.

#include "http/fb.h"

#include <functional>
#include <string_view>
#include <variant>

// The setting for the download of `address` (the request's URL text), or why there is none: a
// failure the run reports as the download's (the automatic configuration did not come in time,
// the settings name no proxy the download can use), or the user's stop, told as a cancel.
std::variant<FB::ProxySetting, FB::GetResult> proxyForPage(std::string_view address,
                                                           const std::function<bool()>& keepGoing);
