#pragma once

#include <array>
#include <functional>

#include <QWidget>

#include "app/OnboardingStage.h"
#include "ui/components/Palette.h"

class QVariantAnimation;

namespace tolvane::ui {

// The unfilled track under every chapter: the tertiary ink faded to this opacity, still a
// mark a user can find (3:1 or more in every appearance). A chapter still to come names itself
// in the tertiary ink at full strength: small words need 4.5:1, which a faded label misses.
inline constexpr double pendingChapterOpacity = 0.75;
QColor chapterTrackColour(AppearanceVariant variant);

class TokenLabel;
class PlainButton;

// One chapter of the rail: its name in capitals over a progress bar, wider while current.
// A change of stage springs to the new width, colour and fill (at once under reduce motion).
class ChapterPill final : public QWidget {
    Q_OBJECT

public:
    ChapterPill(OnboardingChapter chapter, OnboardingStage stage, QWidget* parent = nullptr);

    void setStage(OnboardingStage stage, bool animated);
    OnboardingChapter chapter() const { return chapter_; }
    double fill() const { return fill_; }
    bool isAnimating() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Look {
        double width;
        double fill;
    };
    Look lookFor(OnboardingStage stage) const;
    void apply(const Look& look);

    OnboardingChapter chapter_;
    OnboardingStage stage_;
    double width_ = 0;
    double fill_ = 0;
    Look from_{};
    Look to_{};
    QVariantAnimation* animation_;
};

// The strip across the top of the onboarding: brand, chapter rail, step caption, and
// "Skip for now".
class OnboardingHeader final : public QWidget {
    Q_OBJECT

public:
    OnboardingHeader(OnboardingStage stage, std::function<void()> skip, QWidget* parent = nullptr);

    void setStage(OnboardingStage stage, bool animated);
    const std::array<ChapterPill*, 4>& pills() const { return pills_; }
    TokenLabel* shortTitle() const { return title_; }
    TokenLabel* caption() const { return caption_; }
    PlainButton* skipButton() const { return skip_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<ChapterPill*, 4> pills_{};
    TokenLabel* title_;
    TokenLabel* caption_;
    PlainButton* skip_;
};

} // namespace tolvane::ui
