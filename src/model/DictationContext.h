#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <boost/describe/class.hpp>

namespace tolvane {

// The text around the field that will receive a dictation. Each part is present only as
// far as the user's privacy settings and the target allow.
struct DictationContext {
    std::optional<std::string> targetBundleIdentifier{};
    std::optional<std::string> windowTitle{};
    std::optional<std::string> browserURL{};
    std::optional<std::string> selectedText{};
    std::optional<std::string> textBeforeCursor{};
    std::optional<std::string> textAfterCursor{};

    // User-perceived characters of every part but the bundle identifier; it stands in for
    // the token usage of a polish call that reported none.
    std::size_t characterCount() const;

    bool operator==(const DictationContext&) const = default;
};
BOOST_DESCRIBE_STRUCT(DictationContext, (),
                      (targetBundleIdentifier, windowTitle, browserURL, selectedText, textBeforeCursor,
                       textAfterCursor))

} // namespace tolvane
