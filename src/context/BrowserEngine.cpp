#include "context/BrowserEngine.h"

#include <algorithm>
#include <iterator>
#include <cctype>
#include <string_view>

namespace tolvane {

namespace {

// The helpers every build of the engine starts, sandboxed or not.
constexpr std::string_view kHelperTypes[] = {"--type=zygote", "--type=renderer", "--type=gpu-process",
                                                       "--type=utility"};

// Window classes and executables of the common builds, lower case.
constexpr std::string_view kKnownNames[] = {
    "chromium",       "chromium-browser", "chrome",   "google-chrome", "google-chrome-stable", "brave",
    "brave-browser",  "microsoft-edge",   "msedge",   "vivaldi",       "vivaldi-stable",       "opera",
    "electron",       "code",             "code-oss", "codium",        "vscodium",             "slack",
    "discord",        "signal",           "signal-desktop", "obsidian",
};

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool known(const std::optional<std::string>& name) {
    return name && std::ranges::find(kKnownNames, lowered(*name)) != std::end(kKnownNames);
}

} // namespace

bool runsBrowserEngine(const ProcessPortrait& portrait) {
    for (const auto& arguments : portrait.helperArguments)
        for (const auto& argument : arguments)
            if (std::ranges::find(kHelperTypes, argument) != std::end(kHelperTypes))
                return true;
    return known(portrait.windowClass) || known(portrait.executable);
}

} // namespace tolvane
