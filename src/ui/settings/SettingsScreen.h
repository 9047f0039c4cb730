#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/ModifierShortcut.h"
#include "ui/components/AlertDialog.h"
#include "ui/settings/CreditsSheet.h"
#include "ui/settings/SettingsContent.h"

class QComboBox;
class QHBoxLayout;
class QScrollArea;

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

class AccountPanel;
class LabelValueRow;
class PermissionRow;
class SectionColumns;
class StatusLabel;
class TokenLabel;
class ToggleSwitch;
class UpdateController;

// The Settings page: every setting, the permissions, the account, help, diagnostics and
// credits on one scrolling page. It keeps no copy of a setting: each control shows the
// model's value at every redraw and writes through the model only when the user acts.
class SettingsScreen final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        // The update checker "Check for Updates…" asks; the process's own by default.
        std::function<UpdateController&()> updates;
        // The Whisper runtime's environment, whose packages the credits name; empty for the
        // one this program runs.
        QString whisperRuntimeFolder;
    };

    explicit SettingsScreen(AppModel& model, QWidget* parent = nullptr);
    SettingsScreen(AppModel& model, Options options, QWidget* parent = nullptr);
    ~SettingsScreen() override;

    AccountPanel* accountPanel() const { return account_; }
    // The ten sections, in one column or two as the page's width allows.
    SectionColumns* sections() const { return sections_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QComboBox* shortcutPicker(ShortcutLane lane) const;
    // The switch whose hidden label is `label` ("Local only"); null when there is none.
    ToggleSwitch* toggle(const QString& label) const;
    PermissionRow* permissionRow(PermissionKind kind) const;
    StatusLabel* cloudStatus() const { return cloudStatus_; }
    // The help row's links as shown, in order.
    std::vector<settings::Link> shownHelpLinks() const { return links_; }
    // Every library and model credited, in the order the credits sheet lists them.
    const std::vector<settings::Link>& credits() const { return credits_; }
    // Opens the sheet of credits and licences (raises it when it is up already).
    void showCredits();
    CreditsSheet* creditsSheet() const { return creditsSheet_; }
    // The delete confirmation while it is up; null otherwise.
    AlertDialog* deleteConfirmation() const { return confirmation_; }

    // Re-reads every value shown from the model and the deployment.
    void refresh();
    // Opens a public page in the user's browser; without one, says why in the model's notice.
    void openLink(const QUrl& url);
    void checkForUpdates();
    // Raises the modal delete confirmation ("Cancel" is the default and the Escape answer).
    void confirmAccountDeletion();
    // The confirmation itself.
    static std::unique_ptr<AlertDialog> makeDeleteConfirmation(QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    QWidget* section(const QString& title, QWidget* surfaceContent);
    QWidget* generalSection();
    QWidget* permissionsSection();
    QWidget* contextSection();
    QWidget* cloudSection();
    QWidget* privacySection();
    QWidget* onboardingSection();
    QWidget* helpSection();
    QWidget* diagnosticsSection();
    QWidget* acknowledgementsSection();
    ToggleSwitch* addSwitch(const QString& label, std::function<void(bool)> write);
    QComboBox* addPicker(const QString& label, ShortcutLane lane);
    void rebuildHelpLinks();
    void rebuildUpdateControl();

    QPointer<AppModel> model_;
    Options options_;
    QScrollArea* scroll_ = nullptr;
    QWidget* column_ = nullptr;
    SectionColumns* sections_ = nullptr;
    AccountPanel* account_ = nullptr;
    std::vector<std::pair<ShortcutLane, QComboBox*>> pickers_;
    std::vector<ToggleSwitch*> switches_;
    std::vector<std::pair<PermissionKind, PermissionRow*>> permissionRows_;
    TokenLabel* everydayDetail_ = nullptr;
    // Lanes this copy cannot serve (neutral), and keys this computer cannot deliver (a warning).
    TokenLabel* offNote_ = nullptr;
    TokenLabel* unpressableNote_ = nullptr;
    StatusLabel* cloudStatus_ = nullptr;
    TokenLabel* cloudDetail_ = nullptr;
    LabelValueRow* transcriptFields_ = nullptr;
    LabelValueRow* pendingRecoveries_ = nullptr;
    QWidget* helpCard_ = nullptr;
    QHBoxLayout* helpRow_ = nullptr;
    std::vector<settings::Link> links_;
    bool linksBuilt_ = false;
    LabelValueRow* version_ = nullptr;
    LabelValueRow* speech_ = nullptr;
    LabelValueRow* cleanup_ = nullptr;
    QHBoxLayout* updateHolder_ = nullptr;
    std::optional<bool> updateShown_;
    QPointer<AlertDialog> confirmation_;
    std::vector<settings::Link> credits_;
    QString creditsCaption_;
    QPointer<CreditsSheet> creditsSheet_;
};

} // namespace tolvane::ui
