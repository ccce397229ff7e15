#include "proxy/desktop_proxy.h"

#include "proxy/proxy_internal.h"
#include "proxy/proxy_source.h"
#include "text/ascii_case.h"
#include "text/userinfo.h"

#include <proxy.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace proxy {

namespace {

// Entries of libproxy's answer, as a trace or a detail names them.
std::string spaced(const std::vector<std::string>& entries)
{
    std::string joined;
    for (const std::string& entry : entries)
        joined += (joined.empty() ? "" : " ") + entry;
    return joined;
}

using Clock = std::chrono::steady_clock;

// How often a waiting lookup polls its caller's keepGoing().
constexpr std::chrono::milliseconds pollInterval{5};

// The built program under test takes a lowered limit from its environment, as it takes no other
// setting of the lookup; a value that is not a positive number of milliseconds counts as none.
std::chrono::milliseconds::rep initialLookupLimit()
{
    const char* value = std::getenv(internal::lookupLimitVariable);
    const std::string_view digits = value != nullptr ? value : "";
    std::chrono::milliseconds::rep ms = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    if (error != std::errc() || end != digits.data() + digits.size() || ms <= 0)
        return internal::defaultLookupLimit.count();
    return ms;
}

std::atomic<std::chrono::milliseconds::rep> lookupLimitMs{initialLookupLimit()};

// "10 s", or "500 ms" for a limit a test lowered.
std::string limitText()
{
    auto ms = lookupLimitMs.load();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// One address asked about. The worker and the caller share it; the caller gives it up when it
// stops waiting, and the worker then drops what libproxy answers.
struct Query {
    explicit Query(std::string asked) : address(std::move(asked)) {}

    const std::string address;
    bool answered = false;
    // libproxy's entries in order; nothing when its query returned nothing.
    std::optional<std::vector<std::string>> entries;
};

std::optional<std::vector<std::string>> askLibproxy(pxProxyFactory* factory,
                                                    const std::string& address)
{
    if (factory == nullptr)
        return std::nullopt;
    char** proxies = px_proxy_factory_get_proxies(factory, address.c_str());
    if (proxies == nullptr)
        return std::nullopt;
    std::vector<std::string> entries;
    for (char** entry = proxies; *entry != nullptr; ++entry)
        entries.emplace_back(*entry);
    px_proxy_factory_free_proxies(proxies);
    return entries;
}

// How long the program's end waits for the worker to finish making its factory: that takes tens
// of milliseconds, a few hundred on a loaded machine with the PAC runner's JavaScriptCore.
constexpr std::chrono::seconds factoryAtTheEnd{2};

// The worker: one thread, one factory, the line of queries waiting for it. Made once and never
// destroyed, so that a worker held inside libproxy when the program ends touches nothing that
// static destruction has taken away.
class Worker {
public:
    static Worker& get()
    {
        static Worker* const worker = new Worker;
        return *worker;
    }

    void start()
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::NotStarted)
            return;
        state_ = State::MakingFactory;
        // The worker keeps the signal mask it is born with: libproxy starts its GNOME settings
        // reader (pxgsettings) from it, and that process would inherit a mask set here. The
        // program's own handlers write to a pipe with SA_RESTART, so one run on the worker
        // breaks no wait inside libproxy.
        std::thread([this] { serve(); }).detach();
    }

    // Waits at most `limit` while the worker is making its factory; then whether it is outside
    // libproxy: waiting for a query, or never started.
    bool outsideLibproxy(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        answered_.wait_for(lock, limit, [this] { return state_ != State::MakingFactory; });
        return state_ == State::NotStarted || state_ == State::Waiting;
    }

    std::shared_ptr<Query> ask(std::string address)
    {
        start();
        auto query = std::make_shared<Query>(std::move(address));
        {
            std::lock_guard lock(mutex_);
            line_.push_back(query);
        }
        queued_.notify_one();
        return query;
    }

    // Waits for `query`'s answer, polling keepGoing(), until `deadline`.
    ProxyAnswer await(const std::shared_ptr<Query>& query, Clock::time_point deadline,
                      const std::function<bool()>& keepGoing)
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            auto wait = std::min<Clock::duration>(pollInterval, deadline - Clock::now());
            if (answered_.wait_for(lock, wait, [&] { return query->answered; }))
                return answerFor(*query);
            if (Clock::now() >= deadline) {
                giveUp(query);
                return ProxyAnswer::failed(ProxyOutcome::NotFetched,
                                           "libproxy gave no answer within " + limitText());
            }
            lock.unlock();
            bool goOn = keepGoing();
            lock.lock();
            if (!goOn && !query->answered) {
                giveUp(query);
                return ProxyAnswer::failed(ProxyOutcome::Stopped, {});
            }
        }
    }

private:
    Worker() = default;

    void serve()
    {
        pxProxyFactory* factory = nullptr;
        try {
            factory = px_proxy_factory_new();
        } catch (...) {
            factory = nullptr;  // every query is answered with nothing
        }
        {
            std::lock_guard lock(mutex_);
            state_ = State::Waiting;
        }
        answered_.notify_all();
        for (;;) {
            std::shared_ptr<Query> query;
            {
                std::unique_lock lock(mutex_);
                queued_.wait(lock, [this] { return !line_.empty(); });
                query = std::move(line_.front());
                line_.pop_front();
                state_ = State::Asking;
            }
            std::optional<std::vector<std::string>> entries = askLibproxy(factory, query->address);
            {
                std::lock_guard lock(mutex_);
                query->entries = std::move(entries);
                query->answered = true;
                state_ = State::Waiting;
            }
            answered_.notify_all();
        }
    }

    // Called with the mutex held: takes `query` out of the line if libproxy has not begun it.
    void giveUp(const std::shared_ptr<Query>& query) { std::erase(line_, query); }

    static ProxyAnswer answerFor(const Query& query)
    {
        if (!query.entries)
            return ProxyAnswer::failed(ProxyOutcome::NoAnswer, "libproxy returned no list");
        ProxyRoutes routes = routesFromLibproxy(*query.entries);
        if (routes.curlProxies.empty()) {
            return ProxyAnswer::failed(ProxyOutcome::NoUsableProxy,
                                       "libproxy named no proxy libcurl can use: " +
                                           spaced(routes.leftOut));
        }
        return ProxyAnswer::fromRoutes(std::move(routes));
    }

    // Where the worker is; the program's end asks it (outsideLibproxy).
    enum class State {
        NotStarted,
        MakingFactory,  // inside px_proxy_factory_new, which loads libproxy's modules
        Waiting,        // for the next query in the line
        Asking,         // inside px_proxy_factory_get_proxies
    };

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable answered_;  // a query answered, or the worker's state changed
    std::deque<std::shared_ptr<Query>> line_;
    State state_ = State::NotStarted;
};

// The scheme of `address` in lower case, as libcurl names its proxy variables after it.
std::string schemeOf(std::string_view address)
{
    std::string scheme(address.substr(0, address.find("://")));
    for (char& c : scheme)
        c = ascii::lower(c);
    return scheme;
}

}  // namespace

ProxyAnswer ProxyAnswer::fromEnvironment(std::string_view variable, EnvironmentProxy found)
{
    return ProxyAnswer(ProxyOutcome::FromEnvironment, {std::move(found.proxy)},
                       std::move(found.noProxy), std::string(variable));
}

ProxyAnswer ProxyAnswer::fromRoutes(ProxyRoutes routes)
{
    std::string leftOut = routes.leftOut.empty() ? "" : "left out: " + spaced(routes.leftOut);
    return ProxyAnswer(ProxyOutcome::Routes, std::move(routes.curlProxies), {}, std::move(leftOut));
}

ProxyAnswer ProxyAnswer::failed(ProxyOutcome outcome, std::string detail)
{
    return ProxyAnswer(outcome, {}, {}, std::move(detail));
}

void startDesktopProxyLookup()
{
    if (proxyVariableLibcurlReads(processEnvironment()))
        return;
    Worker::get().start();
}

ProxyAnswer proxyFor(std::string_view address, const std::function<bool()>& keepGoing)
{
    if (std::optional<std::string_view> variable = proxyVariableLibcurlReads(processEnvironment()))
        return ProxyAnswer::fromEnvironment(
            *variable, environmentProxyFor(schemeOf(address), processEnvironment()));
    auto deadline = Clock::now() + std::chrono::milliseconds(lookupLimitMs.load());
    Worker& worker = Worker::get();
    return worker.await(worker.ask(text::withoutUserinfo(address)), deadline, keepGoing);
}

int endWithoutRacingTheLookup(int endCode)
{
    if (Worker::get().outsideLibproxy(factoryAtTheEnd))
        return endCode;
    // Ends without the libraries' destructors; clean-ups that must run however the program ends
    // (the page's hidden temporary names) are registered with at_quick_exit as well.
    std::fflush(nullptr);
    std::quick_exit(endCode);
}

namespace internal {

void setLookupLimit(std::chrono::milliseconds limit)
{
    lookupLimitMs.store(limit.count());
}

}  // namespace internal

}  // namespace proxy
