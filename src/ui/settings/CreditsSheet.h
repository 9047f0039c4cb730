#pragma once

#include <vector>

#include "ui/components/AlertDialog.h"
#include "ui/settings/SettingsContent.h"

namespace tolvane::ui {

// Every library and model this copy is built from or runs, each a link to its project, with its
// licence: a list far longer than a settings page should end in, so it has a sheet of its own.
class CreditsSheet final : public MessageDialog {
    Q_OBJECT

public:
    CreditsSheet(const QString& caption, const std::vector<settings::Link>& credits, QWidget* parent = nullptr);

    // The links as shown, in order.
    std::vector<QPushButton*> links() const { return links_; }

signals:
    void linkChosen(const QUrl& url);

private:
    std::vector<QPushButton*> links_;
};

} // namespace tolvane::ui
