#include "platform/linux/DesktopKeyboardLayout.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <utility>
#include <vector>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QXmlStreamReader>

#include <nlohmann/json.hpp>

#include "platform/linux/wayland/SwayTree.h"

namespace tolvane::keymonitor {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i == 0 ? "" : ",") + parts[i];
    return out;
}

// A file of the user's that a desktop's settings keep, read whole within a bound.
std::optional<std::string> readSmallFile(const QString& path) {
    constexpr qint64 kLimit = 256 * 1024;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLimit)
        return std::nullopt;
    return file.read(kLimit).toStdString();
}

// What a short command prints, when it ends well within a second or two.
std::optional<std::string> commandOutput(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(2000)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput().toStdString();
}

bool desktopIs(std::string_view name) {
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    if (!desktops)
        return false;
    std::string_view rest(desktops);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        if (rest.substr(0, colon) == name)
            return true;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return false;
}

} // namespace

std::optional<KeyLayout::Names> layoutFromKxkbrc(std::string_view text) {
    std::map<std::string, std::string, std::less<>> layout;
    bool inLayout = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            inLayout = line == "[Layout]";
            continue;
        }
        const auto equals = line.find('=');
        if (inLayout && equals != std::string_view::npos)
            layout[std::string(trimmed(line.substr(0, equals)))] = std::string(trimmed(line.substr(equals + 1)));
    }
    const auto value = [&layout](std::string_view key) {
        const auto found = layout.find(key);
        return found == layout.end() ? std::string() : found->second;
    };
    KeyLayout::Names names;
    names.layout = value("LayoutList");
    if (names.layout.empty())
        return std::nullopt;
    names.variant = value("VariantList");
    names.model = value("Model");
    // KWin applies the options only where the settings say to reset the system's own.
    if (value("ResetOldOptions") == "true")
        names.options = value("Options");
    return names;
}

std::optional<KeyLayout::Names> layoutFromGnomeSources(std::string_view sources, std::string_view options) {
    static const std::regex source(R"re(\(\s*'([^']*)'\s*,\s*'([^']*)'\s*\))re");
    static const std::regex option(R"re('([^']*)')re");
    std::vector<std::string> layouts;
    std::vector<std::string> variants;
    const std::string sourceText(sources);
    for (auto it = std::sregex_iterator(sourceText.begin(), sourceText.end(), source); it != std::sregex_iterator();
         ++it) {
        if ((*it)[1] != "xkb")
            continue;
        const std::string id = (*it)[2];
        const auto plus = id.find('+');
        layouts.push_back(id.substr(0, plus));
        variants.push_back(plus == std::string::npos ? std::string() : id.substr(plus + 1));
    }
    if (layouts.empty() || layouts.front().empty())
        return std::nullopt;
    KeyLayout::Names names;
    names.layout = joined(layouts);
    if (std::any_of(variants.begin(), variants.end(), [](const std::string& v) { return !v.empty(); }))
        names.variant = joined(variants);
    std::vector<std::string> chosen;
    const std::string optionText(options);
    for (auto it = std::sregex_iterator(optionText.begin(), optionText.end(), option); it != std::sregex_iterator();
         ++it)
        chosen.push_back((*it)[1]);
    names.options = joined(chosen);
    return names;
}

std::optional<KeyLayout::Names> layoutFromSwayInputs(std::string_view inputsJson, std::string_view registryXml) {
    const auto inputs = nlohmann::json::parse(inputsJson, nullptr, false);
    if (!inputs.is_array())
        return std::nullopt;
    std::vector<std::string> descriptions;
    for (const auto& input : inputs) {
        if (!input.is_object() || input.value("type", std::string()) != "keyboard")
            continue;
        // A program's keyboard (ours, a typing tool's) carries the layout that program chose.
        if (input.value("name", std::string()).find("virtual") != std::string::npos)
            continue;
        const auto names = input.find("xkb_layout_names");
        if (names == input.end() || !names->is_array() || names->empty())
            continue;
        for (const auto& name : *names)
            if (name.is_string())
                descriptions.push_back(name.get<std::string>());
        break;
    }
    if (descriptions.empty())
        return std::nullopt;

    // The registry's descriptions, each with its layout and variant.
    std::map<std::string, std::pair<std::string, std::string>, std::less<>> byDescription;
    QXmlStreamReader xml(QByteArray(registryXml.data(), static_cast<qsizetype>(registryXml.size())));
    std::string layoutName;
    bool inLayouts = false; // models and options are described in the registry too
    bool inVariant = false;
    std::string name;
    std::string description;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const auto element = xml.name();
            if (element == QLatin1String("layoutList")) {
                inLayouts = true;
            } else if (element == QLatin1String("layout")) {
                layoutName.clear();
                inVariant = false;
            } else if (element == QLatin1String("variant")) {
                inVariant = true;
            } else if (element == QLatin1String("configItem")) {
                name.clear();
                description.clear();
            } else if (element == QLatin1String("name")) {
                name = xml.readElementText().toStdString();
            } else if (element == QLatin1String("description")) {
                description = xml.readElementText().toStdString();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            const auto element = xml.name();
            if (element == QLatin1String("layoutList")) {
                inLayouts = false;
            } else if (element == QLatin1String("configItem") && inLayouts && !name.empty()) {
                if (!inVariant)
                    layoutName = name;
                if (!description.empty() && !layoutName.empty())
                    byDescription.try_emplace(description, layoutName, inVariant ? name : std::string());
            } else if (element == QLatin1String("variant")) {
                inVariant = false;
            }
        }
    }
    std::vector<std::string> layouts;
    std::vector<std::string> variants;
    for (const auto& described : descriptions) {
        const auto found = byDescription.find(described);
        if (found == byDescription.end())
            return std::nullopt;
        layouts.push_back(found->second.first);
        variants.push_back(found->second.second);
    }
    KeyLayout::Names names;
    names.layout = joined(layouts);
    if (std::any_of(variants.begin(), variants.end(), [](const std::string& v) { return !v.empty(); }))
        names.variant = joined(variants);
    return names;
}

std::optional<DesktopLayout> readDesktopKeyboardLayout() {
    if (const char* set = std::getenv("XKB_DEFAULT_LAYOUT"); set && *set)
        return std::nullopt;
    if (const char* sway = std::getenv("SWAYSOCK"); sway && *sway) {
        const char* root = std::getenv("XKB_CONFIG_ROOT");
        const QString registry = QString::fromLocal8Bit(root && *root ? root : "/usr/share/X11/xkb") +
                                 QStringLiteral("/rules/evdev.xml");
        const auto inputs = swayRequest(sway, kSwayGetInputs, std::chrono::milliseconds(500));
        // The registry is large (a few hundred kilobytes): read only when sway answered.
        if (inputs) {
            QFile file(registry);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray xml = file.readAll();
                if (auto names = layoutFromSwayInputs(*inputs, std::string_view(xml.constData(), xml.size())))
                    return DesktopLayout{std::move(*names), "sway's inputs"};
            }
        }
        return std::nullopt;
    }
    if (desktopIs("KDE")) {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        const QString folder = config && *config ? QString::fromLocal8Bit(config)
                                                 : QDir::homePath() + QStringLiteral("/.config");
        const QString path = folder + QStringLiteral("/kxkbrc");
        if (const auto text = readSmallFile(path))
            if (auto names = layoutFromKxkbrc(*text))
                return DesktopLayout{std::move(*names), path.toStdString()};
        return std::nullopt;
    }
    if (desktopIs("GNOME")) {
        const QString schema = QStringLiteral("org.gnome.desktop.input-sources");
        const auto sources = commandOutput(QStringLiteral("gsettings"), {QStringLiteral("get"), schema,
                                                                         QStringLiteral("sources")});
        const auto options = commandOutput(QStringLiteral("gsettings"), {QStringLiteral("get"), schema,
                                                                         QStringLiteral("xkb-options")});
        if (sources)
            if (auto names = layoutFromGnomeSources(*sources, options.value_or("")))
                return DesktopLayout{std::move(*names), "GNOME's input sources"};
    }
    return std::nullopt;
}

} // namespace tolvane::keymonitor
