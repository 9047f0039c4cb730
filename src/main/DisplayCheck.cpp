#include "main/DisplayCheck.h"

#include <QDir>
#include <QLibraryInfo>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <tuple>
#include <vector>

namespace tolvane {

namespace {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Qt tries each platform of a semicolon-separated list in turn; options follow a colon.
bool everyPlatformNeedsADisplayServer(std::string_view platforms) {
    while (!platforms.empty()) {
        const auto end = platforms.find(';');
        std::string_view entry = platforms.substr(0, end);
        entry = entry.substr(0, entry.find(':'));
        if (!entry.empty() && !entry.starts_with("xcb") && !entry.starts_with("wayland"))
            return false;
        if (end == std::string_view::npos)
            break;
        platforms.remove_prefix(end + 1);
    }
    return true;
}

QtMessageHandler previousHandler = nullptr;
// Only the main thread makes the application object, and nothing else runs yet.
std::vector<std::tuple<QtMsgType, std::string, int, std::string, std::string, QString>> heldMessages;

bool waylandPluginInstalled() {
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    return !platforms.entryList({QStringLiteral("libqwayland-*.so")}, QDir::Files).isEmpty();
}

void holdOrEnd(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg && message.contains(QLatin1String("platform plugin"))) {
        std::vector<std::string> said;
        for (const auto& held : heldMessages)
            said.push_back(std::get<5>(held).toStdString());
        std::cerr << platformFailureSentence(said, environmentValue("DISPLAY"),
                                             environmentValue("WAYLAND_DISPLAY"), waylandPluginInstalled())
                  << std::endl;
        std::_Exit(1);
    }
    if (type == QtFatalMsg) {
        // Any other fatal error is Qt's to report as it always does.
        qInstallMessageHandler(previousHandler);
        qt_message_output(type, context, message);
        return;
    }
    heldMessages.emplace_back(type, context.file ? context.file : "", context.line,
                              context.function ? context.function : "",
                              context.category ? context.category : "", message);
}

} // namespace

PlatformPluginGuard::PlatformPluginGuard() {
    heldMessages.clear();
    previousHandler = qInstallMessageHandler(holdOrEnd);
}

PlatformPluginGuard::~PlatformPluginGuard() {
    qInstallMessageHandler(previousHandler);
    for (const auto& [type, file, line, function, category, message] : heldMessages) {
        const QMessageLogContext context(file.c_str(), line, function.c_str(), category.c_str());
        qt_message_output(type, context, message);
    }
    heldMessages.clear();
}

std::string preferredPlatforms(const std::string& platform, const std::string& display,
                               const std::string& waylandDisplay) {
    if (!platform.empty() && !platform.starts_with("wayland"))
        return {};
    if (!display.empty() && !waylandDisplay.empty())
        return "xcb;wayland";
    if (!waylandDisplay.empty() && platform.empty())
        return "wayland";
    return {};
}

std::string platformFailureSentence(const std::vector<std::string>& qtMessages, const std::string& display,
                                    const std::string& waylandDisplay, bool waylandPluginInstalled) {
    std::vector<std::string> unanswered;
    if (!display.empty())
        unanswered.push_back("DISPLAY=" + display);
    if (!waylandDisplay.empty())
        unanswered.push_back("WAYLAND_DISPLAY=" + waylandDisplay);
    std::string sentence = "Tolvane cannot start: ";
    if (unanswered.empty())
        sentence += "Qt could bring up no platform for this desktop";
    else if (unanswered.size() == 1)
        sentence += "no display answers at " + unanswered[0];
    else
        sentence += "no display answers at " + unanswered[0] + " or " + unanswered[1];
    // Qt's own words name the cause ("could not connect to display :5"); its closing page of
    // plugin names and reinstall advice does not, so only the lines before it are kept.
    std::vector<std::string> causes;
    for (const auto& message : qtMessages) {
        std::string line = message.substr(0, message.find('\n'));
        if (line.empty() || line.find("platform plugin") != std::string::npos)
            continue;
        if (std::find(causes.begin(), causes.end(), line) == causes.end())
            causes.push_back(std::move(line));
    }
    if (!causes.empty()) {
        sentence += " (Qt: ";
        for (std::size_t i = 0; i < causes.size(); ++i)
            sentence += (i ? "; " : "") + causes[i];
        sentence += ")";
    }
    sentence += ".";
    if (!unanswered.empty())
        sentence += " Check that the desktop session is running and that these variables name it.";
    if (!waylandDisplay.empty() && !waylandPluginInstalled)
        sentence += " To run on Wayland without Xwayland, install qt6-wayland.";
    return sentence;
}

std::optional<std::string> missingDisplayReason(const std::string& display, const std::string& waylandDisplay,
                                                const std::string& platform) {
    if (!display.empty() || !waylandDisplay.empty() || !everyPlatformNeedsADisplayServer(platform))
        return std::nullopt;
    return "Tolvane needs a graphical desktop session, and none was found: neither DISPLAY nor "
           "WAYLAND_DISPLAY is set.";
}

std::optional<std::string> missingDisplayReason() {
    return missingDisplayReason(environmentValue("DISPLAY"), environmentValue("WAYLAND_DISPLAY"),
                                environmentValue("QT_QPA_PLATFORM"));
}

} // namespace tolvane
