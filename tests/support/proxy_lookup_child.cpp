// A program that asks the desktop proxy lookup what a test tells it, one command a line on stdin,
// one answer a line on stdout. libproxy reads the desktop's kind when its factory is made and the
// factory lives as long as the process, so each configuration a test stages gets a process of its
// own, as each start of the program does. Its main thread runs Qt's event loop as the program's
// does, which iterates GLib's default main context: libproxy 0.5 hears of changed settings only
// there. The commands are read and answered on a thread of their own.
//
//   start              startDesktopProxyLookup()          -> "started"
//   limit MS           the lookup limit lowered to MS     -> "limit"
//   ask URL            proxyFor(URL), keepGoing() true    -> an answer line
//   abandon MS URL     proxyFor(URL), keepGoing() false once MS have passed -> an answer line
//   factory            whether libproxy's factory was made (testkit::libproxyFactoryMade)
//                                                         -> "factory made" / "factory none"
//
// An answer line: "<outcome> <keepGoing calls> [<route>]... {<no proxy>} ; <detail>", a direct
// connection as "[]". At the end of stdin the program ends as the program does
// (endWithoutRacingTheLookup), whatever the worker is doing.

#include "proxy/desktop_proxy.h"
#include "proxy/proxy_internal.h"
#include "tests/support/libproxy_version.h"

#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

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

// The folder of GNOME's settings in the keyfile backend, under this process's HOME.
std::filesystem::path settingsFolder()
{
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "") / ".config/glib-2.0/settings";
}

void answerCommands()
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
        } else if (command == "factory") {
            std::cout << (testkit::libproxyFactoryMade(::getpid(), settingsFolder())
                              ? "factory made"
                              : "factory none")
                      << std::endl;
        } else {
            std::cout << "unknown command " << command << std::endl;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    {
        QCoreApplication application(argc, argv);
        std::thread commands([&application] {
            answerCommands();
            QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        QCoreApplication::exec();
        commands.join();
    }
    return proxy::endWithoutRacingTheLookup(0);
}
