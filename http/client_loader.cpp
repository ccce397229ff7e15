#include "http/client_loader.h"

#include "http/client_module.h"
#include "tovanel_version.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace {

struct LoadedModule {
    const TovanelHttpClient* client = nullptr;  // null: `failure` says why
    std::string failure;
};

LoadedModule failed(std::string why)
{
    LoadedModule module;
    module.failure = "the HTTP client module could not be loaded: " + std::move(why);
    return module;
}

// The module's place: beside the program's own file, never the working directory or a search
// path, so nobody but who could replace the program can put another module there.
std::optional<std::string> modulePath(std::string& why)
{
    std::string program(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", program.data(), program.size());
    if (length < 0 || static_cast<std::size_t>(length) >= program.size()) {
        why = length < 0 ? std::string("/proc/self/exe: ") + std::strerror(errno)
                         : std::string("/proc/self/exe: the program's path is too long");
        return std::nullopt;
    }
    program.resize(static_cast<std::size_t>(length));
    const std::size_t slash = program.rfind('/');
    if (slash == std::string::npos) {
        why = "/proc/self/exe gives no directory: " + program;
        return std::nullopt;
    }
    return program.substr(0, slash + 1) + TOVANEL_HTTP_MODULE_FROM_PROGRAM;
}

LoadedModule load()
{
    std::string why;
    const std::optional<std::string> path = modulePath(why);
    if (!path)
        return failed(why);
    // Bound at once, so a missing library or symbol shows here and not in the middle of a run.
    void* handle = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        return failed(error != nullptr ? error : *path);
    }
    dlerror();
    void* entry = dlsym(handle, TOVANEL_HTTP_CLIENT_ENTRY);
    if (entry == nullptr) {
        const char* error = dlerror();
        std::string missing = error != nullptr ? error : *path + ": no " TOVANEL_HTTP_CLIENT_ENTRY;
        dlclose(handle);
        return failed(std::move(missing));
    }
    const auto* client = reinterpret_cast<const TovanelHttpClient* (*)()>(entry)();
    if (client == nullptr || client->size != sizeof(TovanelHttpClient) ||
        std::strcmp(client->version, TOVANEL_VERSION_TEXT) != 0) {
        dlclose(handle);
        return failed(*path + " belongs to another build of the program");
    }
    // The module stays loaded until the program ends: its operations are called until then.
    LoadedModule module;
    module.client = client;
    return module;
}

// How often a call waiting for the background load lets the program pump its events.
constexpr std::chrono::milliseconds waitingPumpInterval(10);

std::mutex guard;
std::future<LoadedModule> pending;  // the background load, until the first call takes it
std::function<void()> whileWaitingForTheLoad;
std::optional<LoadedModule> loaded;

const LoadedModule& module()
{
    const std::lock_guard lock(guard);
    if (!loaded && pending.valid()) {
        while (whileWaitingForTheLoad &&
               pending.wait_for(waitingPumpInterval) != std::future_status::ready)
            whileWaitingForTheLoad();
        loaded = pending.get();
    }
    if (!loaded)
        loaded = load();
    return *loaded;
}

}  // namespace

namespace http_client_module {

void startLoading(std::function<void()> whileWaiting)
{
    const std::lock_guard lock(guard);
    if (loaded || pending.valid())
        return;
    whileWaitingForTheLoad = std::move(whileWaiting);
    try {
        pending = std::async(std::launch::async, load);
    } catch (const std::system_error&) {
        // No thread to spare: the first call loads the module itself.
    }
}

}  // namespace http_client_module

namespace FB {

// Without the module no connection is kept: HTTPGET gives the reason, and HTTPOPEN and HTTPCLOSE
// have nothing to refuse.
int HTTPOPEN(int connection, std::string_view host, Scheme scheme)
{
    const LoadedModule& loadedModule = module();
    return loadedModule.client ? loadedModule.client->open(connection, host, scheme) : 0;
}

GetResult HTTPGET(int connection, std::string_view documentPath, PageSink& page, int mode,
                  const ProxySetting& proxy)
{
    const LoadedModule& loadedModule = module();
    if (loadedModule.client)
        return loadedModule.client->get(connection, documentPath, page, mode, proxy);
    return GetResult::failed(FailureKind::Other, loadedModule.failure);
}

int HTTPCLOSE(int connection)
{
    const LoadedModule& loadedModule = module();
    return loadedModule.client ? loadedModule.client->close(connection) : 0;
}

}  // namespace FB
