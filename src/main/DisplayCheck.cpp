#include "main/DisplayCheck.h"

#include <QString>
#include <QtGlobal>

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

void holdOrEnd(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg && message.contains(QLatin1String("platform plugin"))) {
        std::cerr << noPlatformPluginSentence << std::endl;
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
