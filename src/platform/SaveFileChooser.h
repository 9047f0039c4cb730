#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

namespace tolvane {

// Asks the user where to save a file the program made, the desktop's way (a save dialog).
class SaveFileChooser {
public:
    struct Request {
        // Proposed in the dialog, e.g. "Tolvane-account-export.json".
        std::string suggestedFileName;
        // The only kind of file offered, as a MIME type ("application/json").
        std::string mimeType;
    };

    virtual ~SaveFileChooser() = default;
    // The path the user confirmed; none when they cancelled or chose nothing.
    virtual QCoro::Task<std::optional<std::filesystem::path>> chooseSavePath(Request request) = 0;
};

} // namespace tolvane
