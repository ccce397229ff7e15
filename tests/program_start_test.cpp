// The program's start as a Linux user meets it on a terminal: what the command line asks for, and
// the built program's answers (--help, --version, an argument it does not understand, no display
// to open its window on), in the locale's language, with the end code a shell sees. No answer may
// be an abort. And what the program is built of: no libcurl, no TLS, which only its download
// helper holds (libproxy 0.5 aside, until the proxy lookup has a process of its own).

#include "services/application_start.h"
#include "tests/support/child_process.h"
#include "tests/support/libproxy_version.h"
#include "tests/support/scratch_directory.h"

#include <gtest/gtest.h>

#include <linux/landlock.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Request = FE::CommandLine::Request;

TEST(CommandLineTest, QtsOwnOptionsAskForTheWindowAndAnythingElseIsRefused)
{
    struct Case {
        std::vector<std::string> arguments;
        Request request;
        std::string refused;
        bool namesDisplay;
    };
    const Case cases[] = {
        {{}, Request::Window, "", false},
        {{"--help"}, Request::Help, "", false},
        {{"-h"}, Request::Help, "", false},
        {{"--version"}, Request::Version, "", false},
        {{"-v"}, Request::Version, "", false},
        // Qt's options, their values passed over, written with one dash or two
        {{"-style", "fusion", "-reverse", "--qwindowtitle", "t", "-v"},
         Request::Version,
         "",
         false},
        {{"-style=fusion", "--stylesheet=a.qss", "-qmljsdebugger=port:1234"},
         Request::Window,
         "",
         false},
        {{"-platform", "offscreen"}, Request::Window, "", true},
        {{"--display", ":1", "-geometry", "100x100+1+1", "-name", "n"}, Request::Window, "", true},
        {{"-widgetcount", "-nograb", "-dograb", "-testability", "-session", "s"},
         Request::Window,
         "",
         false},
        // the value of an option is never read as an option itself
        {{"-qwindowtitle", "--help"}, Request::Window, "", false},
        // and everything else
        {{"--bogus"}, Request::Refused, "--bogus", false},
        {{"page.html"}, Request::Refused, "page.html", false},
        {{"-platform"}, Request::Refused, "-platform", false},  // its value is missing
        {{"-platform=xcb"}, Request::Refused, "-platform=xcb", false},
        {{"-fn", "fixed"}, Request::Refused, "-fn", false},  // Qt 4's, gone from Qt 6
        {{"-help"}, Request::Refused, "-help", false},
        {{"--"}, Request::Refused, "--", false},
        {{"--bogus", "--help"}, Request::Refused, "--bogus", false},
        {{"--version", "--bogus"}, Request::Version, "", false},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& a : c.arguments)
            trace += a + " ";
        SCOPED_TRACE(trace);
        const FE::CommandLine line = FE::readCommandLine(c.arguments);
        EXPECT_EQ(line.request, c.request);
        EXPECT_EQ(line.refused, c.refused);
        if (c.request == Request::Window) {
            EXPECT_EQ(line.namesDisplay, c.namesDisplay);
        }
    }
    // The one option that accepts a download whose helper cannot be confined: taken where an
    // option stands, never as an option's value, and never from an abbreviation.
    EXPECT_TRUE(FE::readCommandLine({"--allow-unconfined-download"}).allowUnconfinedDownload);
    EXPECT_EQ(FE::readCommandLine({"--allow-unconfined-download"}).request, Request::Window);
    EXPECT_TRUE(FE::readCommandLine({"-style", "fusion", "--allow-unconfined-download", "-v"})
                    .allowUnconfinedDownload);
    EXPECT_FALSE(FE::readCommandLine({"-qwindowtitle", "--allow-unconfined-download"})
                     .allowUnconfinedDownload);
    EXPECT_FALSE(FE::readCommandLine({}).allowUnconfinedDownload);
    EXPECT_EQ(FE::readCommandLine({"--allow-unconfined"}).request, Request::Refused);
}

// Where GNOME's compositor would leave the windows without a frame of the desktop's, the program
// asks for XWayland first; everywhere else, and whenever the user chose a platform, Qt decides.
TEST(PlatformChoiceTest, GnomeOnWaylandAsksForXWaylandUnlessAPlatformWasChosen)
{
    struct Case {
        FE::Session session;
        const char* askedFor;  // nullptr: Qt's own order
    };
    const Case cases[] = {
        {{"wayland", "GNOME", "", "", false}, "xcb;wayland"},
        {{"wayland", "ubuntu:GNOME", "", "", false}, "xcb;wayland"},
        {{"wayland", "", "gnome", "", false}, "xcb;wayland"},
        {{"Wayland", "GNOME-Classic:GNOME", "gnome-classic", "", false}, "xcb;wayland"},
        // The user's choice stands, in the environment or on the command line.
        {{"wayland", "GNOME", "", "wayland", false}, nullptr},
        {{"wayland", "GNOME", "", "xcb", false}, nullptr},
        {{"wayland", "GNOME", "", "", true}, nullptr},
        // Other desktops draw their own frames; GNOME on X11 is xcb already.
        {{"wayland", "KDE", "plasmawayland", "", false}, nullptr},
        {{"wayland", "sway", "", "", false}, nullptr},
        {{"wayland", "", "", "", false}, nullptr},
        {{"x11", "GNOME", "gnome", "", false}, nullptr},
        {{"", "GNOME", "", "", false}, nullptr},
        {{"tty", "", "", "", false}, nullptr},
    };
    for (const Case& c : cases) {
        const FE::Session& s = c.session;
        SCOPED_TRACE(std::string(s.sessionType) + " | " + std::string(s.currentDesktop) + " | " +
                     std::string(s.sessionDesktop) + " | " + std::string(s.chosenPlatform) +
                     (s.platformArgument ? " | -platform" : ""));
        const std::optional<std::string_view> asked = FE::platformToAskFor(s);
        EXPECT_EQ(asked.value_or("(Qt's own)"), c.askedFor != nullptr ? c.askedFor : "(Qt's own)");
    }
    // Only -platform chooses the platform; -display names the X server for it.
    EXPECT_TRUE(FE::readCommandLine({"-platform", "wayland"}).namesPlatform);
    EXPECT_FALSE(FE::readCommandLine({"-display", ":1"}).namesPlatform);
}

// A display number no X server answers on.
std::string unusedDisplay()
{
    for (int n = 917;; ++n)
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
            !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            return std::string(":").append(std::to_string(n));
}

// The built program with `arguments`, in the test's environment without any display, platform or
// language of its own, plus `environment`; run by the command `before` when there is one.
testkit::Finished runProgram(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment,
                             std::vector<std::string> before = {})
{
    std::vector<std::string> argv = std::move(before);
    argv.push_back(TOVANEL_BINARY);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testkit::runToEnd(
        argv,
        testkit::environmentWithout({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANG",
                                     "LANGUAGE", "LC_ALL", "LC_MESSAGES"},
                                    environment),
        10s);
}

const std::string japaneseUsage = "使い方: tovanel [--help | --version]\n";
const std::string englishUsage = "Usage: tovanel [--help | --version]\n";

TEST(ProgramStartTest, HelpAndVersionAnswerOnStandardOutputWithoutAWindow)
{
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::string outputStart;
    };
    const Case cases[] = {
        {{"--help"}, {"LANG=ja_JP.UTF-8"}, japaneseUsage},
        {{"-h"}, {"LC_ALL=C.UTF-8", "LANGUAGE=ja"}, japaneseUsage},
        {{"--help"}, {"LC_ALL=C.UTF-8"}, englishUsage},
        {{"-h"}, {"LANG=de_DE.UTF-8"}, englishUsage},
        {{"--version"}, {"LANG=ja_JP.UTF-8"}, "tovanel 1.00\nsandbox: "},
        {{"-style", "fusion", "-v"}, {"LC_ALL=C.UTF-8"}, "tovanel 1.00\nsandbox: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back() + " under " + c.environment.front());
        const auto finished = runProgram(c.arguments, c.environment);
        EXPECT_EQ(finished.exitCode, 0) << finished.errors;
        EXPECT_TRUE(finished.output.starts_with(c.outputStart)) << finished.output;
        EXPECT_EQ(finished.errors, "");
    }
}

// The Landlock ABI the helper applies here: the kernel's, up to the newest the helper knows (7).
int landlockAbiHere()
{
    const long abi =
        syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? static_cast<int>(std::min(abi, 7L)) : 0;
}

// The second line comes from a download helper the program starts for it, as confined as a run's,
// and says in words what a missing layer leaves open. The test-only switches that weaken the
// confinement reach the helper only with --allow-unconfined-download, and a switch the helper
// refuses is then its failure to confine itself, in the system's words. On a kernel that refuses
// seccomp filters, downloads are refused, or, with the option, run unconfined, and the line says so.
TEST(ProgramStartTest, VersionNamesTheLayersOfConfinementTheDownloadHelperApplies)
{
    const int abi = landlockAbiHere();
    const std::string landlock = abi > 0 ? "Landlock ABI " + std::to_string(abi) : "no Landlock";
    const std::string noLandlock = "; Landlock: none: the download can read the files you can";
    const std::string landlockHere = abi > 0 ? "" : noLandlock;
    const std::string refused = "downloads are refused; --allow-unconfined-download runs them "
                                "unconfined";
    const std::string unconfined =
        "downloads run unconfined (--allow-unconfined-download): they can reach your desktop's "
        "sockets, signal and slow your programs and change your files' permissions";
    const std::string allow = "--allow-unconfined-download";
    struct Case {
        std::vector<std::string> before;  // what the program is run under
        std::vector<std::string> arguments;
        std::vector<std::string> switches;
        std::string line;
    };
    const Case cases[] = {
        {{}, {}, {}, "sandbox: " + landlock + ", seccomp" + landlockHere},
        // Without the option the switches stay with the program.
        {{},
         {},
         {"TOVANEL_INTERNAL_SANDBOX_LANDLOCK_ABI=0", "TOVANEL_INTERNAL_SANDBOX_SECCOMP=0"},
         "sandbox: " + landlock + ", seccomp" + landlockHere},
        {{},
         {allow},
         {"TOVANEL_INTERNAL_SANDBOX_LANDLOCK_ABI=0"},
         "sandbox: no Landlock, seccomp" + noLandlock},
        {{},
         {allow},
         {"TOVANEL_INTERNAL_SANDBOX_LANDLOCK_ABI=1", "TOVANEL_INTERNAL_SANDBOX_SECCOMP=0"},
         (abi > 0 ? "sandbox: Landlock ABI 1, no seccomp"
                  : "sandbox: no Landlock, no seccomp" + noLandlock) +
             "; seccomp: left out (TOVANEL_INTERNAL_SANDBOX_SECCOMP=0): " + unconfined},
        {{},
         {allow},
         {"TOVANEL_INTERNAL_SANDBOX_SECCOMP=off"},
         "sandbox: none (the download helper could not confine itself: "
         "TOVANEL_INTERNAL_SANDBOX_SECCOMP: Invalid argument (EINVAL))"},
        {{KERNEL_WITHOUT, "seccomp"},
         {},
         {},
         "sandbox: " + landlock + ", no seccomp" + landlockHere +
             "; seccomp: Invalid argument (EINVAL): " + refused},
        {{KERNEL_WITHOUT, "seccomp"},
         {allow},
         {},
         "sandbox: " + landlock + ", no seccomp" + landlockHere +
             "; seccomp: Invalid argument (EINVAL): " + unconfined},
        {{KERNEL_WITHOUT, "landlock"}, {}, {}, "sandbox: no Landlock, seccomp" + noLandlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> environment = c.switches;
        environment.push_back("LC_ALL=C.UTF-8");
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("--version");
        const auto finished = runProgram(arguments, environment, c.before);
        EXPECT_EQ(finished.exitCode, 0) << finished.errors;
        EXPECT_EQ(finished.output, "tovanel 1.00\n" + c.line + "\n");
        EXPECT_EQ(finished.errors, "");
    }
}

// A library a file needs to start, as the dynamic loader finds it: its name, and its path ("" for
// the kernel's vDSO).
struct Library {
    std::string name;
    std::string path;
};

// The libraries a file needs to start, as the dynamic loader finds them (ldd: those they need in
// turn included).
std::vector<Library> librariesOf(const std::string& file)
{
    const auto listed = testkit::runToEnd({"ldd", file}, testkit::environmentWithout({}, {}), 10s);
    EXPECT_EQ(listed.exitCode, 0) << listed.errors;
    std::vector<Library> libraries;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
        // "libz.so.1 => /lib/x86_64-linux-gnu/libz.so.1 (0x...)", "/lib64/ld-linux-x86-64.so.2
        // (0x...)", "linux-vdso.so.1 (0x...)".
        std::istringstream words(line);
        std::string first, arrow, path;
        if (!(words >> first))
            continue;
        if (words >> arrow && arrow == "=>")
            words >> path;
        else if (first.starts_with("/"))
            path = first;
        libraries.push_back({std::filesystem::path(first).filename().string(), path});
    }
    return libraries;
}

// The libraries a file names itself (its DT_NEEDED entries).
std::vector<std::string> namedBy(const std::string& file)
{
    const auto listed =
        testkit::runToEnd({"readelf", "-d", file}, testkit::environmentWithout({}, {}), 10s);
    EXPECT_EQ(listed.exitCode, 0) << listed.errors;
    std::vector<std::string> names;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
        // " 0x0000000000000001 (NEEDED)  Shared library: [libproxy.so.1]"
        const std::size_t open =
            line.find("(NEEDED)") != std::string::npos ? line.find('[') : line.npos;
        if (open != std::string::npos)
            names.push_back(line.substr(open + 1, line.find(']', open) - open - 1));
    }
    return names;
}

bool holdsLibrary(const std::vector<Library>& libraries, std::string_view prefix)
{
    return std::any_of(libraries.begin(), libraries.end(),
                       [&](const Library& library) { return library.name.starts_with(prefix); });
}

// Everything that parses a server's bytes comes with the helper; the program can reach none of it.
// Until the proxy lookup moves into a process of its own, one thing stands in the way on Debian
// 13: libproxy 0.5 links libcurl-gnutls, GnuTLS, OpenSSL, nghttp2 and ssh2 into the program. So
// the program's libraries are read twice: those the program's other libraries bring hold none of
// them on either release, and on libproxy 0.4 the program holds none at all; on libproxy 0.5 the
// test names those that come only through libproxy.
TEST(ProgramStartTest, OnlyTheDownloadHelperHoldsLibcurlAndTls)
{
    const std::vector<Library> program = librariesOf(TOVANEL_BINARY);
    const std::vector<Library> helper = librariesOf(TOVANEL_DOWNLOAD_HELPER);
    ASSERT_FALSE(program.empty());

    const std::vector<std::string> named = namedBy(TOVANEL_BINARY);
    ASSERT_NE(std::find(named.begin(), named.end(), "libproxy.so.1"), named.end())
        << "the program no longer links libproxy: this test can say so more simply";
    std::vector<Library> withoutLibproxy;
    for (const std::string& name : named) {
        if (name == "libproxy.so.1")
            continue;
        const auto found =
            std::find_if(program.begin(), program.end(),
                         [&](const Library& library) { return library.name == name; });
        ASSERT_NE(found, program.end()) << name << " is named but not found";
        withoutLibproxy.push_back(*found);
        for (const Library& library : librariesOf(found->path))
            withoutLibproxy.push_back(library);
    }

    std::string onlyThroughLibproxy;
    for (const std::string_view library :
         {"libcurl.", "libcurl-gnutls.", "libssl.", "libgnutls.", "libnghttp2.", "libssh2."}) {
        SCOPED_TRACE(library);
        EXPECT_FALSE(holdsLibrary(withoutLibproxy, library));
        if (!testkit::libproxy05)
            EXPECT_FALSE(holdsLibrary(program, library));
        else if (holdsLibrary(program, library))
            onlyThroughLibproxy += (onlyThroughLibproxy.empty() ? "" : " ") + std::string(library);
    }
    if (!onlyThroughLibproxy.empty()) {
        std::cout << "libproxy 0.5 brings into the program: " << onlyThroughLibproxy << std::endl;
        ::testing::Test::RecordProperty("only_through_libproxy", onlyThroughLibproxy);
    }
    EXPECT_TRUE(holdsLibrary(helper, "libcurl."));
    EXPECT_TRUE(holdsLibrary(helper, "libseccomp."));
}

TEST(ProgramStartTest, AnArgumentItDoesNotUnderstandGivesTheUsageOnStandardErrorAndTwo)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string language;
        std::string errors;  // how they begin
    };
    const Case cases[] = {
        {{"--bogus"}, "LC_ALL=C.UTF-8", "tovanel: unrecognized argument: --bogus\n" + englishUsage},
        {{"page.html"},
         "LANG=ja_JP.UTF-8",
         "tovanel: 解釈できない引数です: page.html\n" + japaneseUsage},
        {{"-style"}, "LC_ALL=C.UTF-8", "tovanel: unrecognized argument: -style\n" + englishUsage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const auto finished = runProgram(c.arguments, {c.language});
        EXPECT_EQ(finished.exitCode, 2);
        EXPECT_EQ(finished.output, "");
        EXPECT_TRUE(finished.errors.starts_with(c.errors)) << finished.errors;
    }
}

TEST(ProgramStartTest, WithNoDisplayToOpenItsWindowOnItSaysWhyAndEndsWithOne)
{
    const std::string unused = unusedDisplay();
    // Where a Wayland client looks for its compositor's socket: a folder of its own, none there.
    const testkit::ScratchDirectory runtimeFolder{testkit::ScratchDirectory::Enter::No};
    std::filesystem::permissions(runtimeFolder.path(), std::filesystem::perms::owner_all);
    const std::string runtimeVariable =
        std::string("XDG_RUNTIME_DIR=").append(runtimeFolder.path().string());
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::string errors;  // how they begin
        std::string reason;  // found in what follows
    };
    const Case cases[] = {
        {"nothing names a display",
         {},
         {"LANG=ja_JP.UTF-8"},
         "tovanel: 画面に接続できないため、ウィンドウを開けません\n",
         "(DISPLAY も WAYLAND_DISPLAY も設定されていません)"},
        {"nothing names a display",
         {},
         {"LC_ALL=C.UTF-8"},
         "tovanel: cannot open a window: no display can be reached\n",
         "(neither DISPLAY nor WAYLAND_DISPLAY is set)"},
        {"no X server answers",
         {},
         {"LC_ALL=C.UTF-8", "DISPLAY=" + unused},
         "tovanel: cannot open a window: no display can be reached\n",
         "could not connect to display " + unused},
        // Qt says why in English; a Japanese user reads it in Japanese, the names as they are.
        {"no X server answers -display",
         {"-display", unused},
         {"LANG=ja_JP.UTF-8"},
         "tovanel: 画面に接続できないため、ウィンドウを開けません\n",
         std::string("(ディスプレイ ").append(unused).append(" に接続できません)\n")},
        {"no such platform",
         {},
         {"LC_ALL=C.UTF-8", "QT_QPA_PLATFORM=nosuch"},
         "tovanel: cannot open a window: no display can be reached\n",
         "\"nosuch\""},
        {"no such platform",
         {},
         {"LANG=ja_JP.UTF-8", "QT_QPA_PLATFORM=nosuch"},
         "tovanel: 画面に接続できないため、ウィンドウを開けません\n",
         "(Qt のプラットフォームプラグイン \"nosuch\" が見つかりません)\n"},
        {"no Wayland compositor answers",
         {"-platform", "wayland"},
         {"LC_ALL=C.UTF-8", "WAYLAND_DISPLAY=tovanel-none", runtimeVariable},
         "tovanel: cannot open a window: no display can be reached\n",
         "(could not connect to Wayland display tovanel-none)\n"},
        {"no Wayland compositor answers",
         {"-platform", "wayland"},
         {"LANG=ja_JP.UTF-8", "WAYLAND_DISPLAY=tovanel-none", runtimeVariable},
         "tovanel: 画面に接続できないため、ウィンドウを開けません\n",
         "(Wayland のディスプレイ tovanel-none に接続できません)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " under " + c.environment.front());
        const auto finished = runProgram(c.arguments, c.environment);
        EXPECT_EQ(finished.exitCode, 1) << "134 would be an abort";
        EXPECT_EQ(finished.output, "");
        EXPECT_TRUE(finished.errors.starts_with(c.errors)) << finished.errors;
        EXPECT_NE(finished.errors.find(c.reason), std::string::npos) << finished.errors;
    }
}

}  // namespace
