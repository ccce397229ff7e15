// A program that asks the desktop proxy lookup what a test tells it, one command a line on stdin,
// one answer a line on stdout. libproxy reads the desktop's kind when its factory is made and the
// factory lives as long as the process, so each configuration a test stages gets a process of its
// own, as each start of the program does.
//
//   start              startDesktopProxyLookup()          -> "started"
//   limit MS           the lookup limit lowered to MS     -> "limit"
//   ask URL            proxyFor(URL), keepGoing() true    -> an answer line
//   abandon MS URL     proxyFor(URL), keepGoing() false once MS have passed -> an answer line
//   modules            whether libproxy's plugins are loaded (a factory was made)
//                                                         -> "modules loaded" / "modules none"
//
// An answer line: "<outcome> <keepGoing calls> [<route>]... {<no proxy>} ; <detail>", a direct
// connection as "[]". At the end of stdin the program returns from main, whatever the worker is doing.

#include "proxy/desktop_proxy.h"
#include "proxy/proxy_internal.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

const char* outcomeName(proxy::ProxyOutcome outcome)
{
    switch (outcome) {
    case proxy::ProxyOutcome::FromEnvironment: return "FromEnvironment";
    case proxy::ProxyOutcome::Routes: return "Routes";
    case proxy::ProxyOutcome::NoUsableProxy: return "NoUsableProxy";
    case proxy::ProxyOutcome::NotFetched: return "NotFetched";
    case proxy::ProxyOutcome::Stopped: return "Stopped";
    case proxy::ProxyOutcome::NoAnswer: return "NoAnswer";
    }
    return "?";
}

std::string answerLine(const std::string& address, Clock::duration stopAfter)
{
    int calls = 0;
    auto asked = Clock::now();
    proxy::ProxyAnswer answer = proxy::proxyFor(address, [&] {
        ++calls;
        return Clock::now() - asked < stopAfter;
    });
    std::string line = std::string(outcomeName(answer.outcome())) + " " + std::to_string(calls);
    for (const std::string& route : answer.curlProxies())
        line += " [" + route + "]";
    return line + " {" + answer.noProxy() + "} ; " + answer.detail();
}

bool pluginsLoaded()
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/libproxy/") != std::string::npos &&
            line.find("/modules/") != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

int main()
{
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "start") {
            proxy::startDesktopProxyLookup();
            std::cout << "started" << std::endl;
        } else if (command == "limit") {
            long ms = 0;
            words >> ms;
            proxy::internal::setLookupLimit(std::chrono::milliseconds(ms));
            std::cout << "limit" << std::endl;
        } else if (command == "ask") {
            std::string address;
            words >> address;
            std::cout << answerLine(address, std::chrono::hours(24)) << std::endl;
        } else if (command == "abandon") {
            long ms = 0;
            std::string address;
            words >> ms >> address;
            std::cout << answerLine(address, std::chrono::milliseconds(ms)) << std::endl;
        } else if (command == "modules") {
            std::cout << (pluginsLoaded() ? "modules loaded" : "modules none") << std::endl;
        } else {
            std::cout << "unknown command " << command << std::endl;
        }
    }
    return 0;
}
