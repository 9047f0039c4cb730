#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QVariant>

#include "app/AppEngines.h"
#include "app/Readiness.h"
#include "model/CleanupLevel.h"
#include "model/DictationState.h"

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

struct MenuBarActions;

// What an item of the tray menu does when chosen.
enum class StatusMenuAction {
    none,
    selectSpeech,
    selectCleanup,
    selectCleanupLevel,
    toggleLocalOnly,
    applyUltraPolish,
    dismissUltraPolish,
    undoVoiceEdit,
    checkForUpdates,
    openDashboard,
    // Opens where the thing in the way of dictation is mended: Settings (or the onboarding,
    // while it is presented).
    finishSetup,
    quit,
};

// One entry of the tray menu as plain data, so the menu's content is decided (and tested)
// without a window and the widget only renders it.
struct StatusMenuItem {
    enum class Kind { item, separator, submenu };

    Kind kind = Kind::item;
    QString title;
    // Symbol name (Symbols.h); empty for none.
    QString symbol;
    QString toolTip;
    // Portable key sequence text ("Ctrl+U"); empty for none.
    QString shortcut;
    StatusMenuAction action = StatusMenuAction::none;
    // What the action is given: a model identifier or a level's raw value.
    QVariant value;
    // An item without an action is a line to read (the status): exported to tray
    // hosts as disabled, drawn in our own menus as a label.
    bool enabled = false;
    bool checkable = false;
    bool checked = false;
    // A submenu whose checkable items are one choice (drawn as radio marks).
    bool exclusive = false;
    std::vector<StatusMenuItem> children;

    static StatusMenuItem separator() {
        StatusMenuItem item;
        item.kind = Kind::separator;
        return item;
    }
};

// The tray icon for one dictation state.
struct StatusIconSpec {
    QString symbol;
    // Read by assistive technologies: the state's display text.
    QString accessibleDescription;
    QString toolTip;
    bool pulsing = false;
};

StatusIconSpec statusIconSpec(const DictationState& state);

// The values the menu is made from, read from the model when it is rendered.
struct StatusMenuSnapshot {
    Readiness readiness;
    DictationState state;
    std::string speechModelID;
    std::string cleanupModelID;
    CleanupLevel cleanupLevel = CleanupLevel::none;
    bool localOnly = false;
    bool ultraOfferPending = false;
    bool canUndoVoiceEdit = false;
    std::optional<std::string> lastNotice;
    std::optional<std::string> startupIssue;
    bool updatesConfigured = false;
    bool canCheckForUpdates = false;
    // Why cloud engines and cloud polish can never connect from this copy; none when they can.
    std::optional<std::string> cloudUnreachable;
    // The chosen on-device speech engine when it cannot serve now, and what serves instead.
    std::optional<SpeechStandIn> speechStandIn;
    // Why each on-device speech engine that cannot serve now cannot, by model id.
    std::map<std::string, std::string> unavailableOnDevice;
};

// The menu from top to bottom. The update item is offered only when a feed is configured,
// and enabled only while a check may start.
std::vector<StatusMenuItem> statusMenuItems(const StatusMenuSnapshot& snapshot);

// The tray menu over the application model: its items from the model's current values, and
// the model's side of its actions. Main thread only.
class StatusMenuModel {
public:
    explicit StatusMenuModel(AppModel& model) : model_(model) {}

    StatusMenuSnapshot snapshot(bool updatesConfigured, bool canCheckForUpdates) const;
    std::vector<StatusMenuItem> items(bool updatesConfigured, bool canCheckForUpdates) const {
        return statusMenuItems(snapshot(updatesConfigured, canCheckForUpdates));
    }

    // Carries out what a chosen item asks. A selection whose value is not text, or not a
    // level's exact raw value, does nothing; the shell's actions go to `actions`.
    void perform(StatusMenuAction action, const QVariant& value, const MenuBarActions& actions) const;

private:
    AppModel& model_;
};

} // namespace tolvane::ui
