#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "base/async/OwnedTask.h"
#include "base/async/Sleep.h"
#include "platform/PermissionState.h"

class QGraphicsOpacityEffect;
class QLabel;
class QVariantAnimation;

namespace tolvane::ui {

class StyledButton;
class TokenLabel;

// How the user can switch a permission on by hand when the desktop's prompt did not come.
struct PermissionRescue {
    // The caller's name for the permission's settings page; it picks the note's explanation.
    QString settingsAnchor;
    // Opens the permission's settings, or says where they are; none where there are no
    // settings to open (the note then offers no button).
    std::function<void()> openSettings;
    // What to do instead, read each time the note unfolds; none for the settings advice.
    std::function<QString()> explanation = {};
};

// What the note says when the caller gives no explanation of its own: the cause on this
// computer and its remedy, chosen by the permission's settings anchor.
QString defaultRescueExplanation(const QString& settingsAnchor, const QString& title);

// The note a permission row unfolds when "Allow" brought nothing.
class PermissionRescueNote final : public QWidget {
    Q_OBJECT

public:
    PermissionRescueNote(PermissionRescue rescue, const QString& title, QWidget* parent = nullptr);
    StyledButton* openButton() const { return open_; }
    QString explanation() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    PermissionRescue rescue_;
    QLabel* explanation_;
    StyledButton* open_ = nullptr;
};

// One system permission: its name, why it is needed, whether it is granted, and "Allow"
// while it is not. When the permission is still missing 2.5 seconds after the latest press,
// the row unfolds its rescue note (if it has one) until the permission arrives.
class PermissionRow final : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds rescueDelay{2500};

    PermissionRow(const QString& title, const QString& detail, PermissionState state, std::function<void()> action,
                  std::optional<PermissionRescue> rescue = std::nullopt,
                  std::shared_ptr<SleepSource> sleeps = SleepSource::system(), QWidget* parent = nullptr);
    ~PermissionRow() override;

    // The caller's current values; the row's own press and countdown state survive them.
    void setState(PermissionState state);
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    // Names the button for what it does where "Allow" asks nothing; it is read out as written.
    void setActionTitle(const QString& title);

    PermissionState state() const { return state_; }
    bool showsRescue() const { return showsRescue_; }
    // Whether the note is part of the row now (it may still be fading in or out).
    bool isNoteShown() const;
    PermissionRescueNote* note() const { return note_; }
    StyledButton* allowButton() const { return allow_; }
    QLabel* allowedLabel() const;
    // Presses "Allow": notes the press, runs the action, and starts the countdown afresh.
    void pressAllow();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    static QCoro::Task<void> countdown(std::shared_ptr<SleepSource> sleeps, QPointer<PermissionRow> row,
                                       std::stop_token token);
    void setShowsRescue(bool shows);
    void applyState();
    void revealNote(bool shown);

    QString title_;
    PermissionState state_;
    std::function<void()> action_;
    std::optional<PermissionRescue> rescue_;
    std::shared_ptr<SleepSource> sleeps_;
    bool showsRescue_ = false;
    bool noteShown_ = false;

    class StatusIcon;
    StatusIcon* icon_;
    TokenLabel* allowed_;
    StyledButton* allow_;
    QWidget* noteHolder_ = nullptr;
    PermissionRescueNote* note_ = nullptr;
    QGraphicsOpacityEffect* noteOpacity_ = nullptr;
    QVariantAnimation* reveal_ = nullptr;
    // Last, so it is cancelled and joined before anything it could reach goes.
    OwnedTask countdown_;
};

} // namespace tolvane::ui
