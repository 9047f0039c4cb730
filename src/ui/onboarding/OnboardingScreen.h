#pragma once

#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "app/OnboardingStage.h"
#include "base/async/Sleep.h"

class QScrollArea;
class QVBoxLayout;

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

class NoticeBar;
class OnboardingFrame;
class OnboardingHeader;
class OnboardingSession;

// The first-run flow, filling the dashboard window while the coordinator presents it: the
// header with the chapter rail, the notice strip, and the current step in a scrolling panel.
// `sleeps` times the practice focus, the shortcut step's stuck timer and the rescue notes.
class OnboardingScreen final : public QWidget {
    Q_OBJECT

public:
    explicit OnboardingScreen(AppModel& model, std::shared_ptr<SleepSource> sleeps = SleepSource::system(),
                              QWidget* parent = nullptr);
    ~OnboardingScreen() override;

    OnboardingSession& session() const { return *session_; }
    OnboardingFrame& frame() const { return *frame_; }
    OnboardingHeader* header() const { return header_; }
    // The step on show; replaced (and the old one deleted later) on every stage change.
    QWidget* stageContent() const { return stage_; }
    NoticeBar* noticeBar() const;
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showStage();
    void refreshNotice();
    void applyFocus();

    AppModel& model_;
    std::shared_ptr<SleepSource> sleeps_;
    OnboardingSession* session_;
    OnboardingFrame* frame_;
    OnboardingHeader* header_;
    QVBoxLayout* noticeHolder_;
    QPointer<NoticeBar> notice_;
    QScrollArea* scroll_;
    class CenteredPageLayout* pageLayout_;
    QPointer<QWidget> stage_;
    std::optional<OnboardingStage> shownStage_;
};

} // namespace tolvane::ui
