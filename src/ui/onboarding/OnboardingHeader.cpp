/*
 * Paints and lays out the strip across the top of the onboarding, and keeps its chapter pills,
 * step title and caption in line with the current stage. A stage enters through the header's
 * setStage, which hands it to the pills and rewrites the two texts. A pill turns the stage into a
 * target width and fill with the onboarding logic functions, then jumps or animates there, and
 * both ways end in apply. The widgets painted here look their colours up in paintEvent, so a new
 * theme needs a repaint and no stored colour goes stale.
 */
#include "ui/onboarding/OnboardingHeader.h"

#include <algorithm>

#include "ui/components/Buttons.h"
#include "ui/components/Motion.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"
#include "ui/components/Symbols.h"
#include "ui/components/Theme.h"
#include "ui/onboarding/OnboardingLogic.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

constexpr int labelPixels = 9;
constexpr double labelTracking = 1.2;
// The gap and the bar height are used by both sizeHint and paintEvent: the bar's lower edge lands
// exactly on the hinted height only while the two agree.
constexpr int labelToBar = 5;
constexpr int barHeight = 3;

QFont pillFont() {
    QFont font = Fonts::system(labelPixels, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, labelTracking);
    return font;
}

// The 28-point brand mark: a waveform on a small rounded tile.
class BrandMark final : public QWidget {
public:
    explicit BrandMark(QWidget* parent) : QWidget(parent) {
        setFixedSize(28, 28);
        connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset centres the one-pixel outline on pixel centres: the 28-pixel square
        // becomes 0.5 to 27.5, so the stroke stays sharp and is not cut off at the widget's edge.
        const QPainterPath tile = continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8);
        // On a dark surface the canvas is only a shade lighter: the tile takes the stronger fill
        // and its whole outline there, or it all but vanishes.
        const bool dark = isDark(Theme::instance().variant());
        painter.fillPath(tile, (dark ? Palette::fillStrong() : Palette::canvas()).current());
        QColor outline = Palette::hairline().current();
        // Scales the alpha the hairline already has instead of replacing it, so a translucent
        // hairline stays translucent.
        outline.setAlphaF(outline.alphaF() * (dark ? 1.0F : 0.72F));
        painter.setPen(QPen(outline, 1));
        painter.drawPath(tile);
        const qreal ratio = devicePixelRatioF();
        const QPixmap symbol = tintedSymbol(QStringLiteral("waveform"), 12, Palette::live().current(), ratio);
        // A missing symbol leaves the bare tile. Otherwise the 12-point symbol sits at (28 - 12) /
        // 2 = 8 from the left and top.
        if (!symbol.isNull())
            painter.drawPixmap(QPointF((width() - 12) / 2.0, (height() - 12) / 2.0), symbol);
    }
};

class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedSize(1, 20); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Palette::hairline().current());
    }
};

} // namespace

// Takes the variant as an argument instead of reading the current theme, so the track colour can
// be worked out for an appearance that is not showing. The fade multiplies the ink's own alpha: an
// opaque ink ends at 0.75.
QColor chapterTrackColour(AppearanceVariant variant) {
    QColor track = Palette::inkTertiary().in(variant);
    track.setAlphaF(static_cast<float>(track.alphaF() * pendingChapterOpacity));
    return track;
}

ChapterPill::ChapterPill(OnboardingChapter chapter, OnboardingStage stage, QWidget* parent)
    : QWidget(parent), chapter_(chapter), stage_(stage), animation_(new SpringAnimation(Palette::revealSpring(), this)) {
    // sizeHint and paintEvent both measure with font(), so the font has to be on the widget itself
    // for the requested height to fit the drawn text.
    setFont(pillFont());
    // The animation runs a plain blend factor from 0 to 1, and the real end points live in from_
    // and to_. One animation can thus drive width and fill together, and setStage can retarget it
    // without touching its key values.
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double t = value.toDouble();
        apply({from_.width + (to_.width - from_.width) * t, from_.fill + (to_.fill - from_.fill) * t});
    });
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    // Takes the first look directly, so a new pill appears in place with no spring from zero
    // width.
    apply(lookFor(stage));
    setAccessibleName(onboarding::pillAccessibleName(chapter_, stage_));
}

ChapterPill::Look ChapterPill::lookFor(OnboardingStage stage) const {
    const onboarding::PillProgress progress = onboarding::pillProgress(chapter_, stage);
    return {progress == onboarding::PillProgress::current ? double(onboarding::currentPillWidth)
                                                          : double(onboarding::otherPillWidth),
            onboarding::chapterFillFraction(chapter_, stage)};
}

void ChapterPill::apply(const Look& look) {
    // sizeHint reports the rounded width, so the layout is disturbed only when that number
    // changes: going from 40.1 to 40.4 just repaints, while 40.4 to 40.6 also asks for a new
    // layout.
    const bool resized = qRound(look.width) != qRound(width_);
    width_ = look.width;
    fill_ = look.fill;
    if (resized)
        updateGeometry();
    update();
}

bool ChapterPill::isAnimating() const {
    return animation_->state() == QAbstractAnimation::Running;
}

void ChapterPill::setStage(OnboardingStage stage, bool animated) {
    // An unchanged stage leaves a running animation alone instead of restarting it.
    if (stage == stage_)
        return;
    stage_ = stage;
    setAccessibleName(onboarding::pillAccessibleName(chapter_, stage_));
    // The old run must stop before from_ and to_ change, since its value handler reads both.
    // Starting from the width and fill now on screen lets a change in mid-spring carry on without
    // a jump.
    animation_->stop();
    from_ = {width_, fill_};
    to_ = lookFor(stage);
    if (animated)
        animation_->start();
    else
        apply(to_);
}

QSize ChapterPill::sizeHint() const {
    return {qRound(width_), QFontMetrics(font()).height() + labelToBar + barHeight};
}

void ChapterPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Label and bar colours follow stage_, not the blend factor, so they switch at the first
    // repaint after setStage while width and fill are still moving.
    const onboarding::PillProgress progress = onboarding::pillProgress(chapter_, stage_);
    const QColor label = progress == onboarding::PillProgress::current ? Palette::ink().current()
                   : progress == onboarding::PillProgress::done  ? Palette::inkSecondary().current()
                                                                 : Palette::inkTertiary().current();
    painter.setPen(label);
    painter.setFont(font());
    const QFontMetrics metrics(font());
    painter.drawText(QPointF(0, metrics.ascent()), onboarding::chapterName(chapter_).toUpper());

    const QRectF track(0, metrics.height() + labelToBar, width(), barHeight);
    painter.fillPath(capsule(track), chapterTrackColour(Theme::instance().variant()));
    // The fill is clamped because a blend factor outside 0 to 1 would carry it past its end
    // points; the bar then stays within the track. At zero no bar is drawn and the bare track
    // shows.
    const double filled = std::clamp(fill_, 0.0, 1.0) * track.width();
    if (filled > 0) {
        const QColor bar = progress == onboarding::PillProgress::done ? Palette::accent().current()
                                                                       : Palette::live().current();
        painter.fillPath(capsule(QRectF(track.left(), track.top(), filled, track.height())), bar);
    }
}

OnboardingHeader::OnboardingHeader(OnboardingStage stage, std::function<void()> skip, QWidget* parent)
    : QWidget(parent) {
    setMinimumHeight(58);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 0, 24, 0);
    row->setSpacing(16);

    auto* brand = new QHBoxLayout;
    brand->setSpacing(12);
    brand->addWidget(new BrandMark(this), 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    names->addWidget(new TokenLabel(QStringLiteral("Tolvane"), Fonts::system(14, QFont::DemiBold), Palette::ink(), this));
    names->addWidget(
        new TokenLabel(QStringLiteral("A quick setup"), Fonts::system(10), Palette::inkTertiary(), this));
    brand->addLayout(names);
    // setAlignment finds only a layout that has already been added, so it has to follow addLayout,
    // here and for the brand and caption columns below.
    brand->setAlignment(names, Qt::AlignVCenter);
    row->addLayout(brand);
    row->setAlignment(brand, Qt::AlignVCenter);
    // The row already puts 16 between neighbours; these 8 more bring the smallest gap between
    // brand and rail to 24. The stretch after it takes the spare width and pushes the rest to the
    // right.
    row->addSpacing(24 - 16);
    row->addStretch(1);

    auto* rail = new QWidget(this);
    rail->setAccessibleName(QStringLiteral("Setup chapters"));
    auto* pills = new QHBoxLayout(rail);
    pills->setContentsMargins(0, 0, 0, 0);
    pills->setSpacing(16);
    // The index becomes the chapter by cast, so the chapter values must run from 0 to 3 in rail
    // order. The pills belong to the rail widget, and pills_ only points at them.
    for (int i = 0; i < 4; ++i) {
        pills_[static_cast<std::size_t>(i)] = new ChapterPill(static_cast<OnboardingChapter>(i), stage, rail);
        pills->addWidget(pills_[static_cast<std::size_t>(i)], 0, Qt::AlignVCenter);
    }
    row->addWidget(rail, 0, Qt::AlignVCenter);

    auto* captionColumn = new QVBoxLayout;
    captionColumn->setSpacing(1);
    title_ = new TokenLabel(QString(), Fonts::system(11, QFont::DemiBold), Palette::inkSecondary(), this);
    // Nine pixels are legible only at the secondary ink's contrast.
    caption_ = new TokenLabel(QString(), Fonts::monospace(9), Palette::inkSecondary(), this);
    title_->setAlignment(Qt::AlignRight);
    caption_->setAlignment(Qt::AlignRight);
    captionColumn->addWidget(title_, 0, Qt::AlignRight);
    captionColumn->addWidget(caption_, 0, Qt::AlignRight);
    row->addLayout(captionColumn);
    row->setAlignment(captionColumn, Qt::AlignVCenter);

    row->addWidget(new Divider(this), 0, Qt::AlignVCenter);

    skip_ = new PlainButton(QStringLiteral("Skip for now"), Fonts::system(12, QFont::Medium), Palette::inkTertiary(), this);
    skip_->setToolTip(QStringLiteral("Replay the tutorial later from Settings"));
    skip_->setAccessibleName(QStringLiteral("Skip for now"));
    // The callback moves into the connection and lives as long as it does. It must hold a target,
    // since calling an empty std::function throws.
    connect(skip_, &QPushButton::clicked, this, [skip = std::move(skip)] { skip(); });
    row->addWidget(skip_, 0, Qt::AlignVCenter);

    // The pills were built with this stage and return early; the call is here to fill the title
    // and caption, so both labels must exist by now.
    setStage(stage, false);
}

void OnboardingHeader::setStage(OnboardingStage stage, bool animated) {
    for (ChapterPill* pill : pills_)
        pill->setStage(stage, animated);
    title_->setText(onboarding::stageShortTitle(stage));
    caption_->setText(onboarding::stepCaption(stage));
}

void OnboardingHeader::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Palette::surface().current());
}

} // namespace tolvane::ui
