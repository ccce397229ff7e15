#include "listgen/page_proxy.h"

#include "proxy/desktop_proxy.h"
#include "text/userinfo.h"
#include "trace/run_trace.h"

#include <string>
#include <vector>

namespace {

// The routes as a developer's trace shows them, without passwords.
std::string describeRoutes(const std::vector<std::string>& routes)
{
    std::string described;
    for (const std::string& route : routes) {
        described += described.empty() ? "" : ", ";
        described += route.empty() ? "direct" : text::withoutPassword(route);
    }
    return described;
}

// What the lookup came to, for the download or for the run's report; `traced` says it in the
// run's trace.
std::variant<FB::ProxySetting, FB::GetResult> decided(const proxy::ProxyAnswer& answer,
                                                      std::string& traced)
{
    using proxy::ProxyOutcome;
    switch (answer.outcome()) {
    case ProxyOutcome::FromEnvironment: {
        // What libcurl finds in the variables for the typed address, set as the transfer's own:
        // the download helper's environment holds none.
        FB::ProxySetting setting{answer.curlProxies(), answer.noProxy()};
        traced = "environment (" + answer.detail() + "): " + describeRoutes(setting.routes) +
                 (setting.noProxy.empty() ? "" : "; not for " + setting.noProxy);
        return setting;
    }
    case ProxyOutcome::Routes: {
        FB::ProxySetting setting{answer.curlProxies(), ""};
        traced = "desktop: " + describeRoutes(setting.routes) +
                 (answer.detail().empty() ? "" : "; " + answer.detail());
        return setting;
    }
    case ProxyOutcome::Stopped:
        traced = "stopped";
        return FB::GetResult::failed(FB::FailureKind::Cancelled, "the proxy lookup was stopped");
    case ProxyOutcome::NotFetched:
        traced = answer.detail();
        return FB::GetResult::failed(FB::FailureKind::ProxyLookupFailed, answer.detail());
    case ProxyOutcome::NoUsableProxy:
    case ProxyOutcome::NoAnswer: break;
    }
    traced = answer.detail();
    return FB::GetResult::failed(FB::FailureKind::ProxySettingUnusable, answer.detail());
}

}  // namespace

std::variant<FB::ProxySetting, FB::GetResult> proxyForPage(std::string_view address,
                                                           const std::function<bool()>& keepGoing)
{
    std::string traced;
    std::variant<FB::ProxySetting, FB::GetResult> proxy =
        decided(proxy::proxyFor(address, keepGoing), traced);
    trace::runStep("proxy-chosen", traced);
    return proxy;
}
