#pragma once
// The program's side of the HTTP client module: FB::HTTPOPEN, HTTPGET and HTTPCLOSE defined here
// call into the module, which lives at a fixed place relative to the program's own file (the
// installed layout and the build tree alike), never found through a search path. A module that
// cannot be loaded makes HTTPGET fail with kind Other and the loader's reason; nothing crashes.

#include <functional>

namespace http_client_module {

// Starts loading the module on a background thread, once; the first FB call waits for it, calling
// `whileWaiting` every few milliseconds meanwhile (the program repaints its windows and hears the
// stop gestures, as a download lets it). Without this call the first FB call loads it itself.
void startLoading(std::function<void()> whileWaiting = {});

}  // namespace http_client_module
