#pragma once
// The proxy for a page's address, from the desktop's settings through libproxy (GNOME's and KDE's
// settings and PAC scripts, each through one of libproxy's plugins), unless a proxy variable that
// libcurl reads is set (proxy_source.h).
//
// One worker thread owns one libproxy factory for the program's whole life. Making a factory
// takes 10-40 ms and loads every installed plugin, the PAC runner's JavaScriptCore among them
// (a process's resident memory went from 3 MB to 10 MB), so it is made on the worker after
// startDesktopProxyLookup(), which the program calls once its main window is shown: the start
// pays nothing. The factory is never freed: libproxy 0.4.18 crashes
// freeing one after a PAC query. It reads the desktop's settings as they change, so a lookup
// always sees the settings of that moment.
//
// A lookup waits while its caller's keepGoing() is polled every few milliseconds (the run repaints
// its windows and hears the stop gestures there), and at most the lookup limit (10 s) from the
// moment it is asked. libproxy answers one query of a factory at a time, and a PAC server that
// accepts and never answers holds a query inside libproxy without limit, so lookups are asked in
// the order they came, each within its own limit: a lookup asked while the worker is still held
// by an abandoned one waits in line, and is answered once the worker is free or fails at its own
// limit like the one before it, rather than failing at once on a server that may answer in the
// next second. It never blocks its caller for longer. A lookup its caller
// abandoned is taken out of the line, or, when libproxy is already at it, its answer dropped.
//
// The process's exit must not run the libraries' destructors while the worker is inside libproxy:
// on GNOME, with Qt's GTK theme loaded, a close in the first second aborted the program ("cannot
// register existing fundamental type 'gchar'"), exit tearing GLib down while the worker's
// px_proxy_factory_new loaded libproxy's modules and their GLib. So the program ends through
// endWithoutRacingTheLookup().

#include "proxy/proxy_routes.h"
#include "proxy/proxy_source.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace proxy {

enum class ProxyOutcome {
    FromEnvironment,  // a proxy variable libcurl reads is set: libcurl takes its proxy from there
    Routes,           // the desktop's proxies for the address, in the order to try them
    NoUsableProxy,    // libproxy named only proxies libcurl cannot use
    NotFetched,       // no answer within the limit: the automatic configuration could not be had
    Stopped,          // the caller's keepGoing() said stop first
    NoAnswer,         // libproxy failed to answer (its query returned nothing)
};

// What a lookup found; its outcome decides what else it holds.
class ProxyAnswer {
public:
    // `variable` is the first proxy variable libcurl reads that is set; `found` what libcurl finds
    // for the address in all of them.
    static ProxyAnswer fromEnvironment(std::string_view variable, EnvironmentProxy found);
    static ProxyAnswer fromRoutes(ProxyRoutes routes);
    static ProxyAnswer failed(ProxyOutcome outcome, std::string detail);

    ProxyOutcome outcome() const { return outcome_; }
    // CURLOPT_PROXY values ("" a direct connection): for Routes, the desktop's, in order (the
    // caller sets CURLOPT_NOPROXY to "" as well, so that the environment's no_proxy cannot
    // override them); for FromEnvironment, the one libcurl finds there for the address. Empty
    // otherwise.
    const std::vector<std::string>& curlProxies() const { return curlProxies_; }
    // For FromEnvironment, the hosts the environment sends direct (CURLOPT_NOPROXY); else empty.
    const std::string& noProxy() const { return noProxy_; }
    // For a developer's trace and a failure's details, never with a password in it: the variable
    // that was set, the entries libproxy named that were left out, or what failed.
    const std::string& detail() const { return detail_; }

private:
    ProxyAnswer(ProxyOutcome outcome, std::vector<std::string> curlProxies, std::string noProxy,
                std::string detail)
        : outcome_(outcome), curlProxies_(std::move(curlProxies)), noProxy_(std::move(noProxy)),
          detail_(std::move(detail))
    {
    }

    ProxyOutcome outcome_;
    std::vector<std::string> curlProxies_;
    std::string noProxy_;
    std::string detail_;
};

// Makes the worker and, on it, the factory, unless a proxy variable libcurl reads is set (then
// nothing is ever made); returns at once. Once is enough; later calls do nothing.
void startDesktopProxyLookup();

// The proxy for `address` (scheme://host...; its user information is not passed on), as the
// desktop's settings give it at this moment, or as libcurl finds it in the environment. Starts the
// worker itself when startDesktopProxyLookup() was not called.
ProxyAnswer proxyFor(std::string_view address, const std::function<bool()>& keepGoing);

// The program's end, once its own clean-up is done: `return endWithoutRacingTheLookup(code);` from
// main(). Waits up to 2 s while the worker is making its factory. Gives `endCode` back when the
// worker is then outside libproxy (waiting for a query, or never started), for main() to return
// and exit to run as usual. Otherwise (the factory still being made, or libproxy held by a query a
// lookup abandoned) it flushes stdio and ends the process with `endCode` at once, through
// std::quick_exit: at_quick_exit handlers run, the libraries' destructors do not.
int endWithoutRacingTheLookup(int endCode);

}  // namespace proxy
