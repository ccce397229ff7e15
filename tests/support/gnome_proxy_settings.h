#pragma once
// GNOME's proxy settings as the keyfile GSettings backend keeps them, under a temporary HOME, for
// tests of programs that read them through libproxy: a GNOME session is what makes libproxy read
// GNOME's settings (libproxy 0.4 takes DESKTOP_SESSION=gnome, 0.5 only XDG_CURRENT_DESKTOP naming
// GNOME: both are set, as a GNOME session sets them), GSETTINGS_BACKEND=keyfile sends GSettings to
// the file. The groups are the schemas' paths (system/proxy), not their ids; GNOME's default
// ignore list sends loopback addresses direct, so each test names its own.
//
//   GnomeProxySettings settings(manualProxyKeyfile(proxy.port()));
//   child.start(..., settings.environment({"EXTRA=1"}), ...);  // or settings.variables()
//   settings.write(automaticProxyKeyfile("file:///tmp/x.pac"));  // a running program sees it

#include "proxy/proxy_source.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_directory.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testkit {

// Every variable by which the test's own environment could choose a proxy or a desktop.
inline std::vector<std::string> proxyAndDesktopVariables()
{
    std::vector<std::string> names(std::begin(proxy::variablesLibcurlReads),
                                   std::end(proxy::variablesLibcurlReads));
    names.insert(names.end(), {"HTTP_PROXY", "ftp_proxy", "FTP_PROXY", "HOME", "XDG_CONFIG_HOME",
                               "GSETTINGS_BACKEND", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID",
                               "KDE_FULL_SESSION", "XDG_CURRENT_DESKTOP", "_PX_DEBUG_PACURL",
                               "PX_MODULE_PATH", "PX_GSETTINGS"});
    return names;
}

class GnomeProxySettings {
public:
    explicit GnomeProxySettings(const std::string& keyfile)
    {
        std::filesystem::create_directories(directory());
        write(keyfile);
    }

    // Replaced whole, as a settings program does, for a running program to see.
    void write(const std::string& keyfile) const
    {
        const std::filesystem::path next = directory() / "keyfile.new";
        std::ofstream(next) << keyfile;
        std::filesystem::rename(next, directory() / "keyfile");
    }

    // The variables that point a program at these settings ("NAME=value"), then `extra`.
    std::vector<std::string> variables(std::vector<std::string> extra = {}) const
    {
        extra.insert(extra.end(), {"HOME=" + home_.path().string(), "GSETTINGS_BACKEND=keyfile",
                                   "DESKTOP_SESSION=gnome", "XDG_CURRENT_DESKTOP=GNOME"});
        return extra;
    }

    // The test's environment without its own proxy and desktop variables, with variables(extra).
    std::vector<std::string> environment(std::vector<std::string> extra = {}) const
    {
        return environmentWithout(proxyAndDesktopVariables(), variables(std::move(extra)));
    }

    const std::filesystem::path& home() const { return home_.path(); }
    // Where the keyfile is (HOME/.config/glib-2.0/settings).
    std::filesystem::path directory() const { return home_.path() / ".config/glib-2.0/settings"; }

private:
    ScratchDirectory home_{ScratchDirectory::Enter::No};
};

// Manual mode with an http proxy on 127.0.0.1, the hosts `ignoreHosts` names going direct, and
// `extra` keyfile lines after (credentials, other schemes' proxies in groups of their own).
inline std::string manualProxyKeyfile(int httpPort, const std::string& ignoreHosts = "@as []",
                                      const std::string& extra = "")
{
    return "[system/proxy]\nmode='manual'\nignore-hosts=" + ignoreHosts +
           "\n\n[system/proxy/http]\nhost='127.0.0.1'\nport=" + std::to_string(httpPort) + "\n" +
           extra;
}

// Automatic mode with the PAC script at `pacAddress`.
inline std::string automaticProxyKeyfile(const std::string& pacAddress)
{
    return "[system/proxy]\nmode='auto'\nautoconfig-url='" + pacAddress +
           "'\nignore-hosts=@as []\n";
}

}  // namespace testkit
