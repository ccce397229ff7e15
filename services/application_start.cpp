#include "services/application_start.h"

#include "services/termination_signals.h"
#include "text/ascii_case.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QString>
#include <QTranslator>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace FE {
namespace {

// Qt 6's own command-line options, as its application objects strip them from argv: written with
// one dash or two, and those with a value followed by it. Options of older Qt versions (-fn, -bg,
// -graphicssystem, ...) are gone from Qt 6 and are not understood here either.
struct QtOption {
    std::string_view name;
    bool takesValue;
};

constexpr QtOption qtOptions[] = {
    // Every Qt GUI application
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"qwindowicon", true},
    {"qwindowtitle", true},
    {"session", true},
    {"reverse", false},
    {"nograb", false},
    {"dograb", false},
    {"testability", false},
    // Qt Widgets
    {"style", true},
    {"stylesheet", true},
    {"widgetcount", false},
    {"qmljsdebugger", true},
    // The X11 platform
    {"display", true},
    {"geometry", true},
    {"name", true},
    {"title", true},
    {"icon", true},
    {"visual", true},
};

// The options Qt also takes with their value joined by "=" (-style=fusion).
constexpr std::string_view joinedValueOptions[] = {"style", "stylesheet", "qmljsdebugger"};

const QtOption* qtOptionNamed(std::string_view name)
{
    for (const QtOption& option : qtOptions)
        if (option.name == name)
            return &option;
    return nullptr;
}

bool takesJoinedValue(std::string_view nameAndValue)
{
    return std::any_of(
        std::begin(joinedValueOptions), std::end(joinedValueOptions), [&](std::string_view name) {
            return nameAndValue.size() > name.size() && nameAndValue.starts_with(name) &&
                   nameAndValue[name.size()] == '=';
        });
}

std::string_view environmentValue(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr ? value : "";
}

constexpr const char* displayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

bool environmentNamesDisplay()
{
    return std::any_of(std::begin(displayVariables), std::end(displayVariables),
                       [](const char* variable) { return !environmentValue(variable).empty(); });
}

// One text and a line break; false when it could not be written.
bool printLine(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    return std::fflush(stream) == 0 && std::ferror(stream) == 0;
}

// The watch in force, and what it has held back.
struct HeldMessage {
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
};

const StartTexts* watchedTexts = nullptr;
QtMessageHandler handlerBeforeWatch = nullptr;
std::vector<HeldMessage>& heldMessages()
{
    static std::vector<HeldMessage> held;
    return held;
}

// One reason Qt gave for a platform that did not start, in the words of `words`: the ones Qt 6
// gives most, a display that does not answer and a platform plugin that is missing or broken, with
// the name Qt gave kept as it is. Nothing for any other.
std::optional<std::string> knownReason(const QString& qt, const StartTexts::Language& words)
{
    const auto withName = [](const StartTexts::Phrase& phrase, const QString& name) {
        return std::string(phrase.before).append(name.toStdString()).append(phrase.after);
    };
    static const QRegularExpression xDisplay(QStringLiteral("^could not connect to display (.*)$"));
    static const QRegularExpression pluginNotFound(
        QStringLiteral("^Could not find the Qt platform plugin \"(.*)\" in \".*\"$"));
    static const QRegularExpression pluginNotLoaded(QStringLiteral(
        "^Could not load the Qt platform plugin \"(.*)\" in \".*\" even though it was found\\.$"));
    if (const QRegularExpressionMatch match = xDisplay.match(qt); match.hasMatch()) {
        if (match.captured(1).isEmpty())
            return std::string(words.displayNotNamed);
        return withName(words.displayUnreachable, match.captured(1));
    }
    if (const QRegularExpressionMatch match = pluginNotFound.match(qt); match.hasMatch())
        return withName(words.pluginNotFound, match.captured(1));
    if (const QRegularExpressionMatch match = pluginNotLoaded.match(qt); match.hasMatch())
        return withName(words.pluginNotLoaded, match.captured(1));
    // Qt's Wayland platform names no display; it connects to the one the environment names.
    if (qt.startsWith(QLatin1String("Failed to create wl_display"))) {
        const std::string_view named = environmentValue("WAYLAND_DISPLAY");
        return withName(words.waylandUnreachable,
                        QString::fromLocal8Bit(named.empty() ? "wayland-0" : named));
    }
    return std::nullopt;
}

// The reason a platform gave for not starting, in the user's language: its warnings, else the
// first line of its fatal message (which ends in advice to reinstall, wrong when only the display
// is missing). A reason the runtime does not know stands in Qt's words where the language takes
// them; elsewhere the language's general words stand for all such, only when no reason is known.
std::string reasonFrom(const QString& fatal)
{
    const StartTexts::Language& words = inUsersLanguage(*watchedTexts);
    QStringList given;
    for (const HeldMessage& message : heldMessages())
        if (message.type == QtWarningMsg || message.type == QtCriticalMsg)
            given << message.text;
    if (given.isEmpty())
        given << fatal.section(QLatin1Char('\n'), 0, 0);
    std::vector<std::string> reasons;
    const auto add = [&](std::string reason) {
        if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end())
            reasons.push_back(std::move(reason));
    };
    for (const QString& qt : given) {
        if (std::optional<std::string> known = knownReason(qt, words))
            add(std::move(*known));
        else if (words.unknownReason.empty())
            add(qt.toStdString());
    }
    if (reasons.empty())
        add(std::string(words.unknownReason));
    std::string joined;
    for (const std::string& reason : reasons)
        joined.append(joined.empty() ? "" : "; ").append(reason);
    return joined;
}

void holdOrEnd(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtFatalMsg) {
        heldMessages().push_back(HeldMessage{type, context.file, context.function, context.category,
                                             context.line, text});
        return;
    }
    // Qt aborts once this returns; the program ends first, and says why in its own words. Nothing
    // has been built that needs taking down.
    const StartTexts::Language& words = inUsersLanguage(*watchedTexts);
    printLine(stderr, words.noWindow);
    printLine(stderr, "(" + reasonFrom(text) + ")");
    std::_Exit(1);
}

}  // namespace

CommandLine readCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine line;
    const auto refuse = [&](const std::string& argument) {
        line.request = CommandLine::Request::Refused;
        line.refused = argument;
        return line;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            line.request = CommandLine::Request::Help;
            return line;
        }
        if (argument == "--version" || argument == "-v") {
            line.request = CommandLine::Request::Version;
            return line;
        }
        if (argument == "--allow-unconfined-download") {
            line.allowUnconfinedDownload = true;
            continue;
        }
        std::string_view name = argument;
        if (!name.starts_with('-'))
            return refuse(argument);
        name.remove_prefix(name.starts_with("--") ? 2 : 1);
        if (takesJoinedValue(name))
            continue;
        const QtOption* option = qtOptionNamed(name);
        if (option == nullptr)
            return refuse(argument);
        if (option->takesValue && ++i == arguments.size())
            return refuse(argument);  // its value is missing
        if (name == "platform" || name == "display")
            line.namesDisplay = true;
        if (name == "platform")
            line.namesPlatform = true;
    }
    return line;
}

const StartTexts::Language& inUsersLanguage(const StartTexts& texts)
{
    return QLocale::system().language() == QLocale::Japanese ? texts.japanese : texts.english;
}

std::optional<int> endBeforeWindow(int argc, const char* const* argv, const StartTexts& texts)
{
    const CommandLine line = readCommandLine(
        argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>());
    const StartTexts::Language& words = inUsersLanguage(texts);
    switch (line.request) {
    case CommandLine::Request::Help: return printLine(stdout, words.usage) ? 0 : 1;
    case CommandLine::Request::Version: {
        std::string version(texts.version);
        if (texts.versionDetails != nullptr) {
            version += '\n';
            version += texts.versionDetails();
        }
        return printLine(stdout, version) ? 0 : 1;
    }
    case CommandLine::Request::Refused:
        printLine(stderr, std::string(words.badArgument) + line.refused);
        printLine(stderr, words.usage);
        return 2;
    case CommandLine::Request::Window: break;
    }
    if (!line.namesDisplay && !environmentNamesDisplay()) {
        printLine(stderr, words.noWindow);
        printLine(stderr, std::string("(").append(words.noDisplaySet).append(")"));
        return 1;
    }
    return std::nullopt;
}

std::optional<std::string_view> platformToAskFor(const Session& session)
{
    constexpr std::string_view gnome = "GNOME";
    const bool gnomeOnWayland = ascii::equalIgnoringCase(session.sessionType, "wayland") &&
                                (ascii::containsIgnoringCase(session.currentDesktop, gnome) ||
                                 ascii::containsIgnoringCase(session.sessionDesktop, gnome));
    if (!gnomeOnWayland || !session.chosenPlatform.empty() || session.platformArgument)
        return std::nullopt;
    return "xcb;wayland";
}

PlatformStartWatch::PlatformStartWatch(const StartTexts& texts)
{
    watchedTexts = &texts;
    heldMessages().clear();
    handlerBeforeWatch = qInstallMessageHandler(holdOrEnd);
}

PlatformStartWatch::~PlatformStartWatch()
{
    qInstallMessageHandler(handlerBeforeWatch);
    for (const HeldMessage& message : heldMessages()) {
        const QMessageLogContext context(message.file.constData(), message.line,
                                         message.function.constData(),
                                         message.category.constData());
        qt_message_output(message.type, context, message.text);
    }
    heldMessages().clear();
    watchedTexts = nullptr;
}

std::unique_ptr<QTranslator> installQtTranslations(const QLocale& locale)
{
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return nullptr;
    QCoreApplication::installTranslator(translator.get());
    return translator;
}

namespace {

// Qt reads the platform from the environment when it builds its application object.
void askForThePlatformTheDesktopNeeds(int argc, const char* const* argv)
{
    const CommandLine line = readCommandLine(
        argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>());
    const std::optional<std::string_view> platform = platformToAskFor(
        {environmentValue("XDG_SESSION_TYPE"), environmentValue("XDG_CURRENT_DESKTOP"),
         environmentValue("XDG_SESSION_DESKTOP"), environmentValue("QT_QPA_PLATFORM"),
         line.namesPlatform});
    // Should the environment not take it (no memory), Qt's own order still opens the window.
    if (platform && setenv("QT_QPA_PLATFORM", std::string(*platform).c_str(), 1) != 0)
        std::perror("tovanel: QT_QPA_PLATFORM");
}

}  // namespace

int startApplication(int argc, char** argv, const StartTexts& texts, Program program,
                     const std::function<int()>& mainProgram)
{
    if (const std::optional<int> endCode = endBeforeWindow(argc, argv, texts))
        return *endCode;
    // After the check for a display, which reads QT_QPA_PLATFORM as the user set it. Without an
    // X display Qt falls back to Wayland on its own (with its warnings).
    askForThePlatformTheDesktopNeeds(argc, argv);
    watchTerminationSignals();
    int endCode = 0;
    {
        auto platformStart = std::make_unique<PlatformStartWatch>(texts);
        QApplication application(argc, argv);
        platformStart.reset();
        const std::unique_ptr<QTranslator> qtTexts = installQtTranslations(QLocale::system());
        Runtime runtime(std::move(program));
        endCode = mainProgram();
    }
    return endByTheSignalThatCame(endCode);
}

}  // namespace FE
