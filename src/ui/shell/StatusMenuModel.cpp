#include "ui/shell/StatusMenuModel.h"

#include <array>
#include <exception>
#include <memory>
#include <utility>

#include <QPointer>

#include "app/AppEngines.h"
#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "base/Enum.h"
#include "base/async/TaskHandle.h"
#include "dictation/DictationController.h"
#include "model/ModelCatalog.h"
#include "ui/components/LiveInstrument.h"
#include "ui/shell/ShellParts.h"

namespace tolvane::ui {

namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

struct OfferedLevel {
    CleanupLevel level;
    const char* toolTip;
};

// `medium` is never offered: it is stored as `high` and shares its name.
constexpr std::array<OfferedLevel, 4> offeredLevels{{
    {CleanupLevel::none, "Exact transcript plus your dictionary and snippets."},
    {CleanupLevel::light, "Instant filler removal, punctuation, casing, and grammar repair."},
    {CleanupLevel::high, "Faithful AI editing for clarity, structure, and natural flow."},
    {CleanupLevel::ultra, "Award-caliber editorial polish that preserves facts and intent."},
}};

StatusMenuItem actionItem(QString title, StatusMenuAction action, QVariant value = {}) {
    StatusMenuItem item;
    item.title = std::move(title);
    item.action = action;
    item.value = std::move(value);
    item.enabled = true;
    return item;
}

QString symbolFor(DictationState::Case state) {
    switch (state) {
    case DictationState::Case::idle:
    case DictationState::Case::listening:
    case DictationState::Case::canceled:
        return QStringLiteral("waveform");
    case DictationState::Case::arming:
        return QStringLiteral("waveform.badge.mic");
    case DictationState::Case::finalizing:
    case DictationState::Case::cleaning:
        return QStringLiteral("waveform.badge.magnifyingglass");
    case DictationState::Case::inserting:
        return QStringLiteral("text.cursor");
    case DictationState::Case::fallback:
        return QStringLiteral("waveform.badge.exclamationmark");
    case DictationState::Case::failed:
        return QStringLiteral("exclamationmark.triangle");
    case DictationState::Case::polishHeldBack:
        return QStringLiteral("shield.lefthalf.filled");
    }
    return QStringLiteral("waveform");
}

// Static with the controller held weakly: the menu may be gone before the operation ends.
QCoro::Task<void> applyOffer(QPointer<DictationController> controller) {
    if (controller)
        co_await controller->polish().applyUltraPolishOffer();
}

QCoro::Task<void> undoEdit(QPointer<DictationController> controller) {
    if (controller)
        co_await controller->polish().undoLastSelectionEdit();
}

// An identifier the catalogue does not know shows the first production model.
SpeechModelDescriptor resolvedSpeechModel(const std::string& id) {
    if (const SpeechModelDescriptor* model = catalog::speechModel(id))
        return *model;
    return catalog::productionSpeechModels().front();
}

CleanupModelDescriptor resolvedCleanupModel(const std::string& id) {
    if (const CleanupModelDescriptor* model = catalog::cleanupModel(id))
        return *model;
    return catalog::productionCleanupModels().front();
}

// A model this copy can never reach is no choice at all: it is left out, unless it is the one
// chosen, which stays (with its reason, not choosable) so the menu still says what is chosen.
bool neverReachable(Locality locality, bool chosen, const StatusMenuSnapshot& s) {
    return locality == Locality::cloud && s.cloudUnreachable && !chosen;
}

void markUnreachable(StatusMenuItem& item, Locality locality, const StatusMenuSnapshot& s) {
    if (locality != Locality::cloud || !s.cloudUnreachable)
        return;
    item.title += QStringLiteral(" (") + QString::fromStdString(*s.cloudUnreachable) + QLatin1Char(')');
    item.toolTip = item.title;
    item.enabled = false;
}

bool isText(const QVariant& value) {
    return value.metaType().id() == QMetaType::QString;
}

} // namespace

StatusIconSpec statusIconSpec(const DictationState& state) {
    const QString display = text(state.displayText());
    return StatusIconSpec{symbolFor(state.kind()), display, QStringLiteral("Tolvane · ") + display,
                          state.kind() == DictationState::Case::listening};
}

StatusMenuSnapshot StatusMenuModel::snapshot(bool updatesConfigured, bool canCheckForUpdates) const {
    const AppPreferences& preferences = model_.preferences();
    const DictationController& dictation = model_.dictation();
    StatusMenuSnapshot values;
    values.readiness = model_.shortcuts().readiness();
    values.state = dictation.state();
    values.speechModelID = preferences.speechModelID();
    values.cleanupModelID = preferences.cleanupModelID();
    values.cleanupLevel = preferences.cleanupLevel();
    values.localOnly = preferences.localOnly();
    values.ultraOfferPending = dictation.polish().pendingUltraPolishOffer().has_value();
    values.canUndoVoiceEdit = dictation.polish().canUndoVoiceEdit();
    values.lastNotice = dictation.lastNotice();
    values.startupIssue = model_.startupIssue();
    values.updatesConfigured = updatesConfigured;
    values.canCheckForUpdates = canCheckForUpdates;
    values.cloudUnreachable = model_.engines().unreachableReason(Locality::cloud);
    values.speechStandIn = model_.engines().speechStandIn();
    for (const auto& [id, availability] : model_.engines().speechAvailability()) {
        const SpeechModelDescriptor* descriptor = catalog::speechModel(id);
        if (descriptor && descriptor->locality == Locality::onDevice &&
            availability.kind() == ProviderAvailability::Case::unavailable)
            values.unavailableOnDevice.insert_or_assign(id, availability.reason().empty()
                                                                ? descriptor->displayName + " is unavailable"
                                                                : availability.reason());
    }
    return values;
}

std::vector<StatusMenuItem> statusMenuItems(const StatusMenuSnapshot& s) {
    std::vector<StatusMenuItem> menu;

    StatusMenuItem status;
    // A take shows its own state (a failure its message); between takes the line says what
    // is in the way of the next one, as the sidebar and the Dictation card do.
    const bool between = !dictationUnderWay(s.state) && s.state.kind() != DictationState::Case::failed &&
                         s.state.kind() != DictationState::Case::polishHeldBack;
    if (between && !s.readiness.ready()) {
        status.title = text(s.readiness.title);
        status.toolTip = text(s.readiness.remedy);
        // What Settings mends is a click away, not a greyed line: a missing permission, a
        // shortcut that is off or cannot be read. Secure input and an unreachable engine are
        // mended elsewhere (leaving the password field, the Speech menu above).
        using Problem = Readiness::Problem;
        if (s.readiness.problem == Problem::setup || s.readiness.problem == Problem::everydayOff ||
            s.readiness.problem == Problem::keyUnavailable) {
            status.action = StatusMenuAction::finishSetup;
            status.enabled = true;
        }
    } else {
        status.title = text(s.state.displayText());
        if (between && !s.readiness.note.empty())
            status.toolTip = text(s.readiness.note);
    }
    status.symbol = s.readiness.ready() && s.state.kind() != DictationState::Case::failed
                        ? QStringLiteral("checkmark.circle.fill")
                        : QStringLiteral("exclamationmark.circle.fill");
    menu.push_back(std::move(status));
    menu.push_back(StatusMenuItem::separator());

    StatusMenuItem speech;
    speech.kind = StatusMenuItem::Kind::submenu;
    speech.enabled = true;
    speech.exclusive = true;
    speech.title = QStringLiteral("Speech · ") + text(resolvedSpeechModel(s.speechModelID).displayName);
    // The chosen engine cannot serve: the title names what writes the takes, and why.
    if (s.speechStandIn && s.speechStandIn->serving)
        speech.title = QStringLiteral("Speech · ") + text(s.speechStandIn->serving->displayName) +
                       QStringLiteral(" (") + text(s.speechStandIn->reason) + QLatin1Char(')');
    for (const SpeechModelDescriptor& descriptor : catalog::productionSpeechModels()) {
        if (neverReachable(descriptor.locality, descriptor.id == s.speechModelID, s))
            continue;
        // Two engines run here; the menu says which ones do, so neither reads as a cloud service.
        const std::string where = descriptor.locality == Locality::onDevice ? " (on this computer)" : "";
        StatusMenuItem item = actionItem(text(descriptor.displayName + where), StatusMenuAction::selectSpeech,
                                         text(descriptor.id));
        item.checkable = true;
        item.checked = descriptor.id == s.speechModelID;
        markUnreachable(item, descriptor.locality, s);
        // Still offered: choosing it again asks it anew, once it is installed.
        if (const auto why = s.unavailableOnDevice.find(descriptor.id); why != s.unavailableOnDevice.end()) {
            item.title += QStringLiteral(" · unavailable");
            item.toolTip = text(why->second) + QLatin1Char('.');
        }
        speech.children.push_back(std::move(item));
    }
    menu.push_back(std::move(speech));

    const CleanupModelDescriptor cleanupModel = resolvedCleanupModel(s.cleanupModelID);
    StatusMenuItem cleanup;
    cleanup.kind = StatusMenuItem::Kind::submenu;
    cleanup.enabled = true;
    cleanup.exclusive = true;
    cleanup.title = QStringLiteral("Cleanup · ") + text(cleanupModel.displayName);
    for (const CleanupModelDescriptor& descriptor : catalog::productionCleanupModels()) {
        if (neverReachable(descriptor.locality, descriptor.id == s.cleanupModelID, s))
            continue;
        StatusMenuItem item =
            actionItem(text(descriptor.displayName), StatusMenuAction::selectCleanup, text(descriptor.id));
        item.checkable = true;
        item.checked = descriptor.id == s.cleanupModelID;
        markUnreachable(item, descriptor.locality, s);
        cleanup.children.push_back(std::move(item));
    }
    menu.push_back(std::move(cleanup));

    // A cloud model this copy cannot reach polishes nothing: the built-in cleanup runs in its
    // place, so the levels offered are the ones that one runs.
    const bool storedRuns = cleanupModel.locality != Locality::cloud || !s.cloudUnreachable;
    const CleanupModelDescriptor running =
        storedRuns ? cleanupModel : resolvedCleanupModel("deterministic.local");
    StatusMenuItem levels;
    levels.kind = StatusMenuItem::Kind::submenu;
    levels.enabled = true;
    levels.exclusive = true;
    levels.title = QStringLiteral("Polish · ") + text(std::string(displayName(s.cleanupLevel)));
    for (const OfferedLevel& offered : offeredLevels) {
        StatusMenuItem item =
            actionItem(text(std::string(displayName(offered.level))), StatusMenuAction::selectCleanupLevel,
                       text(rawString(offered.level)));
        item.toolTip = QString::fromUtf8(offered.toolTip);
        item.checkable = true;
        item.checked = offered.level == s.cleanupLevel;
        item.enabled = running.supportedLevels.contains(offered.level);
        // A greyed level says why, and names what runs it: Raw is the built-in cleanup's, the
        // levels that rewrite need an AI Cleanup model.
        if (!item.enabled) {
            const QString notRun =
                (storedRuns ? QString()
                            : text(cleanupModel.displayName) + QStringLiteral(" is ") +
                                  QString::fromStdString(*s.cloudUnreachable) + QStringLiteral(", and ")) +
                text(running.displayName) + QStringLiteral(" does not run ") +
                text(std::string(displayName(offered.level)));
            const CleanupModelDescriptor* runner = nullptr;
            for (const CleanupModelDescriptor& other : catalog::productionCleanupModels())
                if (other.supportedLevels.contains(offered.level)) {
                    runner = catalog::cleanupModel(other.id); // the catalog's own, not the copy's
                    break;
                }
            if (runner && runner->locality == Locality::onDevice) {
                item.title += QStringLiteral(" (needs ") + text(runner->displayName) + QLatin1Char(')');
                item.toolTip = notRun + QStringLiteral(". Choose ") + text(runner->displayName) +
                               QStringLiteral(" under Cleanup.");
            } else if (s.cloudUnreachable) {
                // Only cloud polish runs this level and this copy has none: one short reason,
                // the whole story is in Settings.
                item.title += QStringLiteral(" (needs cloud polish)");
                item.toolTip = text(std::string(displayName(offered.level))) +
                               QStringLiteral(" needs cloud polish, which this copy does not have.");
            } else {
                item.title += QStringLiteral(" (needs an AI Cleanup model)");
                item.toolTip = notRun + QStringLiteral(". Choose an AI Cleanup model under Cleanup.");
            }
        }
        levels.children.push_back(std::move(item));
    }
    menu.push_back(std::move(levels));

    StatusMenuItem localOnly = actionItem(QStringLiteral("Local only"), StatusMenuAction::toggleLocalOnly);
    localOnly.checkable = true;
    // Where no cloud service can be reached, everything stays here and there is nothing to switch.
    localOnly.checked = s.localOnly || s.cloudUnreachable.has_value();
    if (s.cloudUnreachable) {
        localOnly.enabled = false;
        localOnly.toolTip =
            QStringLiteral("This copy of Tolvane has no cloud transcription or cloud polish, so "
                           "everything already stays here.");
    }
    menu.push_back(std::move(localOnly));

    if (s.ultraOfferPending) {
        menu.push_back(StatusMenuItem::separator());
        StatusMenuItem apply =
            actionItem(QStringLiteral("Apply Ultra polish"), StatusMenuAction::applyUltraPolish);
        apply.symbol = QStringLiteral("wand.and.stars");
        apply.shortcut = QStringLiteral("Ctrl+U");
        menu.push_back(std::move(apply));
        menu.push_back(
            actionItem(QStringLiteral("Keep original text"), StatusMenuAction::dismissUltraPolish));
    }

    if (s.canUndoVoiceEdit) {
        menu.push_back(StatusMenuItem::separator());
        StatusMenuItem undo =
            actionItem(QStringLiteral("Undo selection edit"), StatusMenuAction::undoVoiceEdit);
        undo.symbol = QStringLiteral("arrow.uturn.backward");
        undo.shortcut = QStringLiteral("Shift+Ctrl+Z");
        menu.push_back(std::move(undo));
    }

    const std::optional<std::string>& notice = s.lastNotice ? s.lastNotice : s.startupIssue;
    if (notice && !notice->empty()) {
        menu.push_back(StatusMenuItem::separator());
        // A line to read, not greyed as a command that cannot run (a tray host would draw it
        // faint): it opens the dashboard, whose notice strip shows it in full.
        StatusMenuItem line = actionItem(text(*notice), StatusMenuAction::openDashboard);
        line.toolTip = line.title;
        menu.push_back(std::move(line));
    }

    menu.push_back(StatusMenuItem::separator());
    if (s.updatesConfigured) {
        StatusMenuItem updates =
            actionItem(QStringLiteral("Check for Updates…"), StatusMenuAction::checkForUpdates);
        updates.enabled = s.canCheckForUpdates;
        menu.push_back(std::move(updates));
    }
    // No key beside it: from the dashboard there is nothing to open, and nothing else hears it.
    StatusMenuItem open = actionItem(QStringLiteral("Open Tolvane"), StatusMenuAction::openDashboard);
    menu.push_back(std::move(open));
    StatusMenuItem quit = actionItem(QStringLiteral("Quit Tolvane"), StatusMenuAction::quit);
    quit.shortcut = QStringLiteral("Ctrl+Q");
    menu.push_back(std::move(quit));
    return menu;
}

void StatusMenuModel::perform(StatusMenuAction action, const QVariant& value,
                              const MenuBarActions& actions) const {
    switch (action) {
    case StatusMenuAction::none:
        return;
    case StatusMenuAction::selectSpeech:
        if (isText(value))
            model_.engines().selectSpeechModel(value.toString().toStdString());
        return;
    case StatusMenuAction::selectCleanup:
        if (isText(value))
            model_.engines().selectCleanupModel(value.toString().toStdString());
        return;
    case StatusMenuAction::selectCleanupLevel:
        if (!isText(value))
            return;
        if (const auto level = enumFromRaw<CleanupLevel>(value.toString().toStdString()))
            model_.engines().selectCleanupLevel(*level);
        return;
    case StatusMenuAction::toggleLocalOnly:
        // The same operation as the Settings switch, so the two never disagree: turning the
        // mode on also moves a cloud speech engine to the on-device one.
        model_.engines().setLocalOnly(!model_.preferences().localOnly());
        return;
    case StatusMenuAction::applyUltraPolish: {
        QPointer<DictationController> controller(&model_.dictation());
        TaskHandle::start([controller](std::stop_token) { return applyOffer(controller); },
                          "apply Ultra polish");
        return;
    }
    case StatusMenuAction::dismissUltraPolish:
        model_.dictation().polish().dismissUltraPolishOffer();
        return;
    case StatusMenuAction::undoVoiceEdit: {
        QPointer<DictationController> controller(&model_.dictation());
        TaskHandle::start([controller](std::stop_token) { return undoEdit(controller); },
                          "undo selection edit");
        return;
    }
    case StatusMenuAction::checkForUpdates:
        if (actions.updatesConfigured && actions.updatesConfigured() && actions.checkForUpdates)
            actions.checkForUpdates();
        return;
    case StatusMenuAction::openDashboard:
        if (actions.openDashboard)
            actions.openDashboard();
        return;
    case StatusMenuAction::finishSetup:
        model_.setSelectedDestination(DashboardDestination::settings);
        if (actions.openDashboard)
            actions.openDashboard();
        return;
    case StatusMenuAction::quit:
        if (actions.quit)
            actions.quit();
        return;
    }
}

} // namespace tolvane::ui
