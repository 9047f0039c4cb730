/*
 * Checks the floating pill that shows how a dictation is going, from its pure decision functions
 * up to a live controller. The first tests feed tables of states to functions that choose title,
 * step, position, screen and look, with no window involved. The later ones use the PillTest
 * fixture: states are set on the dictation controller, settle() lets the pill's loop read them,
 * and the panel, a fake announcer and counted cue sounds are then inspected. A test that drives
 * states through the loop must call startObserving() first, while applyState() reaches the pill
 * directly. Cue counts outlive a test, so they are compared with a value read beforehand.
 */
#include "ui/shell/RecordingPanelController.h"
#include "ui/shell/RecordingPillState.h"
#include "ui/shell/RecordingPillView.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "app/AppCoreFixture.h"
#include "app/CueTones.h"
#include "dictation/DictationController.h"
#include "support/FakeAnnouncer.h"
#include "support/FakeSoundOutput.h"
#include "ui/components/OverlayClearance.h"
#include "ui/components/Theme.h"
#include "ui/shell/Announcer.h"

using namespace tolvane;
using namespace tolvane::ui;
using Tone = RecordingPillPresentation::Tone;

namespace {

DictationState listening() {
    return DictationState::listening();
}

// The cue sounds are process-wide and made once: every test here shares these two.
struct Cues {
    tolvane::testing::FakeSoundOutput output;
    Cues() { prepareCueSounds(output); }
    // The indexes rely on the order in which prepareCueSounds makes its sounds: 0 is read as the
    // start cue and 1 as the done cue. If that order changes, both counters still compile but swap
    // their meaning. at() throws if the sound is missing.
    int startPlays() const { return output.sounds.at(0)->starts; }
    int donePlays() const { return output.sounds.at(1)->starts; }
};

// Built on the first call and kept until the process ends. Counts therefore carry over from test
// to test, and callers check for "before + 1", not for a fixed number.
Cues& cues() {
    static Cues shared;
    return shared;
}

// Puts the default theme back when the scope ends, even if an ASSERT leaves the test early. Theme
// is one shared instance, so a setting left on would change the animation results of later tests.
struct ThemeReset {
    ~ThemeReset() { Theme::instance().apply({}); }
};

class PillTest : public tolvane::testing::AppCoreFixture {
protected:
    // Makes the controller on first use, so a test can set preferences or permissions on the model
    // before the pill exists. shown() goes through here too, which means that asking whether the
    // pill is visible creates it if need be.
    RecordingPanelController& pill() {
        if (!pill_) {
            // The fake sounds have to be prepared before a controller that may play them is built.
            cues();
            pill_ = std::make_unique<RecordingPanelController>(m(), announcer);
        }
        return *pill_;
    }
    DictationController& dictation() { return m().dictation(); }
    // Moves the dictation controller through `states` (each a legal move) and lets the pill's
    // loop catch up.
    void drive(const std::vector<DictationState>& states) {
        // No loop turn falls between these states, so the pill sees just the last one.
        // drive({arming, listening, finalizing}) ends as "Transcribing" without the listening
        // sentence. A test that needs each step noticed must call drive once per state.
        for (const auto& state : states)
            dictation().showStateForTests(state);
        // With an empty list this is the sole effect: drive({}) lets the loop pick up states that
        // were set earlier.
        settle();
    }
    bool shown() { return pill().panel().isVisible(); }

    // Shared with the controller, so a test can still read what was spoken after the pill is gone.
    // Each test gets a fresh fixture object and so starts with an empty list.
    std::shared_ptr<tolvane::testing::FakeAnnouncer> announcer =
        std::make_shared<tolvane::testing::FakeAnnouncer>();
    std::unique_ptr<RecordingPanelController> pill_;

    // The controller was built on the model from m(), so it goes before the fixture underneath is
    // taken apart. A test may have reset it already, and resetting an empty pointer does nothing.
    void TearDown() override { pill_.reset(); }
};

} // namespace

// Two states put their payload in the title, the fallback engine's name and the held back level's
// name. A failure keeps its message out of it: "No microphone" still gives "Couldn't finish". The
// titles hold characters outside ASCII, hence the conversion from UTF-8 before comparing.
TEST(RecordingPillPresentation, TitleAndToneOfEveryState) {
    struct Case {
        DictationState state;
        const char* title;
        Tone tone;
    };
    const Case cases[] = {
        {DictationState::idle(), "Ready", Tone::idle},
        {DictationState::arming(), "Recording", Tone::recording},
        {DictationState::listening(), "Recording", Tone::recording},
        {DictationState::finalizing(), "Transcribing", Tone::working},
        {DictationState::cleaning(), "Polishing", Tone::working},
        {DictationState::inserting(), "Inserting", Tone::working},
        {DictationState::canceled(), "Canceled", Tone::warning},
        {DictationState::fallback("Whisper"), "Recording · Whisper", Tone::fallback},
        {DictationState::failed("No microphone"), "Couldn't finish", Tone::error},
        {DictationState::polishHeldBack("Ultra"), "Ultra held back · your words kept", Tone::warning},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordingPillPresentation::forState(c.state),
                  (RecordingPillPresentation{QString::fromUtf8(c.title), c.tone}))
            << c.state.displayText();
}

TEST(PillStepTable, AnnouncementsCuesAndVisibility) {
    struct Case {
        DictationState last;
        DictationState next;
        // The cleanup level changes the wording for ultra alone among the values tried here. No
        // level, light and high share the plain listening sentence.
        std::optional<CleanupLevel> level;
        // An empty optional means that nothing is spoken at all.
        std::optional<QString> announcement;
        bool visible;
        // False by default, so a row has to ask for the done cue. The row that enters inserting
        // does: the cue sounds when the text is on its way, not when idle follows.
        bool doneCue = false;
    };
    const auto S = [](const char* text) { return std::optional<QString>(QString::fromUtf8(text)); };
    const std::optional<QString> quiet;
    // In these rows the next state decides visibility, and idle is the one that hides the pill.
    // The sentence depends on the previous state as well: idle after inserting says "Dictation
    // finished.", while idle after a cancel, a failure or a held back polish is quiet because the
    // ending was already spoken. Going from one failure to another counts as a change, since the
    // messages differ.
    const Case cases[] = {
        {DictationState::arming(), listening(), CleanupLevel::light,
         S("Tolvane is listening. Release the shortcut to insert."), true},
        {DictationState::arming(), listening(), std::nullopt,
         S("Tolvane is listening. Release the shortcut to insert."), true},
        {DictationState::arming(), listening(), CleanupLevel::high,
         S("Tolvane is listening. Release the shortcut to insert."), true},
        {DictationState::arming(), listening(), CleanupLevel::ultra,
         S("Tolvane is listening with Ultra polish. Release the shortcut to insert."), true},
        {DictationState::idle(), DictationState::arming(), std::nullopt, quiet, true},
        {listening(), DictationState::finalizing(), std::nullopt, quiet, true},
        {DictationState::finalizing(), DictationState::cleaning(), std::nullopt, quiet, true},
        {DictationState::cleaning(), DictationState::inserting(), std::nullopt, S("Inserting dictation."),
         true, true},
        {DictationState::inserting(), DictationState::idle(), std::nullopt, S("Dictation finished."), false},
        {DictationState::canceled(), DictationState::idle(), std::nullopt, quiet, false},
        {DictationState::polishHeldBack("Refine"), DictationState::idle(), std::nullopt, quiet, false},
        {DictationState::failed("x"), DictationState::idle(), std::nullopt, quiet, false},
        {listening(), DictationState::canceled(), std::nullopt, S("Dictation canceled."), true},
        {DictationState::arming(), DictationState::fallback("Parakeet"), std::nullopt,
         S("Speech provider unavailable. Using Parakeet."), true},
        {listening(), DictationState::failed("The microphone stopped."), std::nullopt,
         S("Dictation failed. The microphone stopped."), true},
        {DictationState::failed("One"), DictationState::failed("Two"), std::nullopt,
         S("Dictation failed. Two"), true},
        {DictationState::idle(), DictationState::polishHeldBack("Ultra"), std::nullopt,
         S("Ultra polish was held back. Your original wording was kept."), true},
    };
    for (const auto& c : cases) {
        const PillStep step = pillStep(c.last, c.next, c.level);
        // Names the transition in a failure message, because the table rows carry no name of their
        // own.
        const std::string label = c.last.displayText() + " -> " + c.next.displayText();
        EXPECT_TRUE(step.changed) << label;
        EXPECT_EQ(step.announcement, c.announcement) << label;
        EXPECT_EQ(step.visible, c.visible) << label;
        EXPECT_EQ(step.playDoneCue, c.doneCue) << label;
    }
    // A press refused before anything was attempted is said as a refusal, in its own words.
    EXPECT_EQ(RecordingPillPresentation::forState(DictationState::failed("No microphone"), true),
              (RecordingPillPresentation{QStringLiteral("Dictation refused"), Tone::error}));
    // The last argument marks a refusal. With it the message is spoken as it stands; the table's
    // failed rows, which leave it out, get "Dictation failed." in front.
    const auto secure = DictationState::failed("Dictation is unavailable in secure text fields.");
    EXPECT_EQ(pillStep(DictationState::arming(), secure, std::nullopt, true).announcement,
              QStringLiteral("Dictation is unavailable in secure text fields."));
    // The same state again, payload included, is no change at all.
    EXPECT_EQ(pillStep(DictationState::failed("Same"), DictationState::failed("Same"), std::nullopt),
              PillStep{});
    // This is what keeps the done cue from sounding again when inserting is applied twice: the
    // repeated state yields an empty step.
    EXPECT_EQ(pillStep(DictationState::inserting(), DictationState::inserting(), std::nullopt), PillStep{});
}

// The pill is centred across the area and its lower edge stays 44 above the area's bottom. For the
// first area x is 1920 + 1280 - 50 = 3150 and y is 1400 - 44 - 46 = 1310.
TEST(PillPlacement, CentredAboveTheBottomOfTheUsableArea) {
    // A screen at (1920, 0) whose bottom 40 pixels are a panel.
    EXPECT_EQ(pillOrigin(QRectF(1920, 0, 2560, 1400), QSizeF(100, 46)),
              QPointF(1920 + 1280 - 50, 1400 - 44 - 46));
    // The area starts at y 32, so its bottom is 32 + 768 = 800 and the pill goes to 800 - 90 =
    // 710. Working from the height alone would put it at 678.
    EXPECT_EQ(pillOrigin(QRectF(0, 32, 1280, 768), QSizeF(100, 46)), QPointF(590, 800 - 44 - 46));
}

TEST(PillPlacement, MovesUpClearOfTheActionAWindowAsksForNext) {
    // A 1280 × 768 usable area at y 32: the pill's usual place is (590, 710) to (690, 756).
    const QRectF available(0, 32, 1280, 768);
    const QSizeF pill(100, 46);
    struct Case {
        const char* what;
        std::vector<QRectF> keepClear;
        QPointF origin;
    };
    // A rectangle that overlaps the pill sends it to 44 above that rectangle's top, and the new
    // place is checked again. The button at y 720 moves the pill to 630, reaching down to 676. The
    // second button spans 600 to 632, so it still overlaps and the pill moves on to 510. In the
    // last row 60 - 90 gives -30, above the area's top at 32, so the pill returns to its usual
    // place and covers the button.
    const Case cases[] = {
        {"nothing to keep clear", {}, {590, 710}},
        {"a button elsewhere", {QRectF(900, 700, 120, 32)}, {590, 710}},
        {"a button under the usual place", {QRectF(560, 720, 160, 32)}, {590, 720 - 44 - 46}},
        {"a second button in the way up",
         {QRectF(560, 720, 160, 32), QRectF(600, 600, 60, 32)},
         {590, 600 - 44 - 46}},
        {"no room above the button", {QRectF(560, 60, 160, 720)}, {590, 710}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pillOrigin(available, pill, c.keepClear), c.origin) << c.what;
}

TEST(PillPlacement, KeepsItsScreenWhileVisible) {
    // The function is a template over the screen pointer, so the addresses of three ints can act
    // as distinct screens and no display is needed. Their values are not read.
    int first = 1, second = 2, primary = 3;
    struct Case {
        bool visible;
        int* remembered;
        int* underPointer;
        // What is remembered afterwards, which may differ from where the pill goes now. Falling
        // back to the primary screen leaves nothing remembered, so a later call is free to choose
        // another screen.
        int* keep;
        int* target;
    };
    const Case cases[] = {
        {false, nullptr, &second, &second, &second},  // appears where the pointer is
        {false, &first, &second, &second, &second},   // a new appearance forgets the old screen
        {true, &first, &second, &first, &first},      // visible: stays on its screen
        {false, nullptr, nullptr, nullptr, &primary}, // no screen under the pointer
        {true, nullptr, &second, nullptr, &second},   // visible without a remembered screen
        {true, nullptr, nullptr, nullptr, &primary},
    };
    for (const auto& c : cases) {
        const auto choice = choosePillScreen<int*>(c.visible, c.remembered, c.underPointer, &primary);
        EXPECT_EQ(choice.remembered, c.keep);
        EXPECT_EQ(choice.target, c.target);
    }
    // With no screen at all the target is null, and a caller has to be ready for that.
    EXPECT_EQ(choosePillScreen<int*>(false, nullptr, nullptr, nullptr).target, nullptr);
}

TEST(PillLookTable, EnergyActivityOpacityAndBorderByState) {
    struct Case {
        DictationState state;
        bool energetic;
        // Separate from the energy: the working states keep their wave active although the voice
        // level no longer moves the bars.
        bool active;
        double opacity;
        ColorToken border;
    };
    const ColorToken faint = QColor::fromRgbF(1, 1, 1, 0.1f);
    const ColorToken live = pillRecordingBorder();
    // The level drives the bars in arming, listening and fallback. The working states dim the wave
    // to 0.72, while canceled and held back drop to 0.35 with the warning rim. A failure keeps
    // full opacity and is told by its danger rim.
    const Case cases[] = {
        {DictationState::idle(), false, false, 1, faint},
        {DictationState::arming(), true, true, 1, live},
        {DictationState::listening(), true, true, 1, live},
        {DictationState::finalizing(), false, true, 0.72, faint},
        {DictationState::cleaning(), false, true, 0.72, faint},
        {DictationState::inserting(), false, true, 0.72, faint},
        {DictationState::canceled(), false, false, 0.35, Palette::warning()},
        // Still recording, on another engine: the bars follow the voice, the rim is not a warning's.
        {DictationState::fallback("Whisper"), true, true, 1, Palette::info().in(AppearanceVariant::dark)},
        {DictationState::failed("x"), false, false, 1, Palette::danger()},
        {DictationState::polishHeldBack("Ultra"), false, false, 0.35, Palette::warning()},
    };
    for (const auto& c : cases) {
        // The same level of 0.1 goes to every state, so a zero energy below shows that the state
        // suppressed it and not that the input was silent. The third argument is reduce motion and
        // the fourth is the clock, which must come back unchanged as the wave's time.
        const PillLook look = pillLook(c.state, 0.1, false, 42.5);
        EXPECT_EQ(look.wave.energy, c.energetic ? levelToEnergy(0.1) : 0.0) << c.state.displayText();
        EXPECT_EQ(look.wave.isActive, c.active) << c.state.displayText();
        EXPECT_EQ(look.waveOpacity, c.opacity) << c.state.displayText();
        EXPECT_TRUE(look.border == c.border) << c.state.displayText();
        EXPECT_EQ(look.wave.time, 42.5);
        EXPECT_EQ(look.wave.barWidth, 1.4);
        EXPECT_EQ(look.wave.barGap, 1.8);
        EXPECT_EQ(look.wave.capInset, 5);
        EXPECT_FALSE(look.wave.showOrnaments);
    }
    // Reduce motion stops the ripple, never the level.
    const PillLook still = pillLook(listening(), 0.01, true, 42.5);
    EXPECT_EQ(still.wave.time, 0);
    EXPECT_EQ(still.wave.energy, levelToEnergy(0.01));
    // A level below zero must give flat bars, not a negative energy.
    EXPECT_EQ(pillLook(listening(), -1, false, 1).wave.energy, 0);
}

// In silence the bars of a recording lie almost as flat as a working pill's: the rim tells the
// two apart, and each tone's rim stands out from the capsule.
TEST(PillLookTable, RecordingWorkingAndTheWarningsEachHaveARimThatShows) {
    // Relative luminance as the WCAG contrast formula defines it: each channel is made linear,
    // then weighted, with the weights adding up to 1. White gives 1 and black 0, so their contrast
    // is 1.05 / 0.05 = 21, the largest possible.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const QColor surface = Palette::pillSurface();
    // The luminance above ignores alpha, so a translucent rim is first blended with the capsule's
    // colour. Without this step the faint rim, white at alpha 0.1, would be measured as solid
    // white and pass easily.
    const auto over = [&](const QColor& rim) { return mixColors(surface, QColor(rim.rgb()), rim.alphaF()); };
    // Putting the lighter colour on top makes the order of the arguments irrelevant, and the
    // result is never below 1.
    const auto contrast = [&](const QColor& a, const QColor& b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    // A rim may resolve to another colour in each appearance while the capsule's surface is the
    // same for both, so the limit of 3 has to hold twice.
    for (const auto variant : {AppearanceVariant::light, AppearanceVariant::dark}) {
        // Level 0 is the hardest case, because the bars then give no help in telling recording
        // from working.
        const QColor recording = over(pillLook(listening(), 0, false, 0).border.in(variant));
        const QColor working = over(pillLook(DictationState::cleaning(), 0, false, 0).border.in(variant));
        EXPECT_GE(contrast(recording, surface), 3.0) << "a silent recording's rim is plain to see";
        EXPECT_GE(contrast(recording, working), 3.0) << "recording and working differ at a glance";
        for (const auto& state :
             {DictationState::canceled(), DictationState::failed("x"), DictationState::fallback("Whisper")})
            EXPECT_GE(contrast(over(pillLook(state, 0, false, 0).border.in(variant)), surface), 3.0)
                << state.displayText();
    }
    EXPECT_EQ(pillLook(listening(), 0, false, 0).wave.energy, 0) << "the bars keep their formula";
    EXPECT_FALSE(pillLook(DictationState::fallback("Whisper"), 0, false, 0).border ==
                 pillLook(DictationState::canceled(), 0, false, 0).border)
        << "a take on another engine is not a warning";
}

// A still of the pill says which state it is in: listening in silence, listening to a low
// voice, working and a warning each make a picture of their own, and the bars keep the same
// distance from both rounded ends.
TEST_F(PillTest, EachStateIsItsOwnPictureAndTheBarsKeepClearOfBothEnds) {
    struct Still {
        const char* name;
        DictationState state;
        double level;
    };
    // "speaking" and "working" share the level 0.12, so whatever differs between them comes from
    // the state. "quiet" and "low" share the state and differ by just 0.004 in level, which tests
    // whether a faint voice can be seen at all.
    const Still stills[] = {
        {"quiet", listening(), 0.0},
        {"low", listening(), 0.004},
        {"speaking", listening(), 0.12},
        {"working", DictationState::cleaning(), 0.12},
        {"warning", DictationState::canceled(), 0.0},
    };
    std::vector<QImage> pictures;
    for (const Still& still : stills) {
        // The clock always answers 412.35, which freezes the ripple at the same moment in each
        // picture; otherwise two stills could differ by time alone. The level is copied into its
        // lambda, so the view does not depend on the loop variable.
        RecordingPillView view(
            dictation(), [] { return 412.35; }, [level = still.level] { return level; },
            RecordingPillView::WindowKind::managed);
        view.setState(still.state);
        // grab() paints the widget without it being shown on screen. The conversion gives all
        // pictures one pixel format before they are compared.
        pictures.push_back(view.grab().toImage().convertToFormat(QImage::Format_RGB32));
    }
    const auto difference = [](const QImage& a, const QImage& b) {
        // A pill of another size (one with a word beside its bars) is another picture.
        if (a.size() != b.size())
            return 255.0;
        // Adds up the red, green and blue differences and averages them per pixel, so the result
        // runs from 0 to 765 whatever the picture's size. The limit of 0.5 is small but not zero:
        // a picture of 4600 pixels needs a total above 2300, more than a few stray pixels give.
        double sum = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                       std::abs(qBlue(p) - qBlue(q));
            }
        return sum / (a.width() * a.height());
    };
    // Starting j at i + 1 compares each pair once and no picture with itself: ten pairs for the
    // five stills.
    for (std::size_t i = 0; i < pictures.size(); ++i)
        for (std::size_t j = i + 1; j < pictures.size(); ++j)
            EXPECT_GT(difference(pictures[i], pictures[j]), 0.5)
                << stills[i].name << " and " << stills[j].name;

    // The bars, named engine or not, start and end the same distance inside the capsule.
    const QRectF pill(RecordingPillView::capsuleRect);
    const QRectF bars = RecordingPillView::waveBounds(pill, false);
    EXPECT_EQ(bars.left() - pill.left(), pill.right() - bars.right());
    // Equal insets alone would also hold for bars that touch both ends. A third of the height
    // keeps them out of the strongly rounded part.
    EXPECT_GE(bars.left() - pill.left(), pill.height() / 3);
    // With a word beside the bars just the left distance is checked, because the right side then
    // belongs to the word.
    EXPECT_EQ(RecordingPillView::waveBounds(pill, true).left() - pill.left(), RecordingPillView::waveInset);
}

// Only windows that cannot be given the focus: managed by an X11 window manager, unmanaged on
// Xwayland (a Wayland compositor activates whatever it manages), none with Qt on Wayland itself.
TEST_F(PillTest, ShowsOnlyAWindowTheDesktopCannotFocus) {
    struct Case {
        const char* platform;
        bool waylandDesktop;
        RecordingPillView::WindowKind kind;
    };
    // The desktop flag matters for xcb, where the same platform name gives managed or unmanaged.
    // The offscreen row keeps a managed window even with the flag set, so a pill can be shown
    // where there is no real display.
    const Case cases[] = {
        {"xcb", false, RecordingPillView::WindowKind::managed},
        {"xcb", true, RecordingPillView::WindowKind::unmanaged},
        {"wayland", true, RecordingPillView::WindowKind::none},
        {"wayland-egl", true, RecordingPillView::WindowKind::none},
        {"offscreen", true, RecordingPillView::WindowKind::managed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordingPillView::windowKindFor(QString::fromLatin1(c.platform), c.waylandDesktop), c.kind)
            << c.platform;
    // Empty functions stand for the clock and the level here, so a view must be constructible
    // without them.
    RecordingPillView unmanaged(dictation(), {}, {}, RecordingPillView::WindowKind::unmanaged);
    EXPECT_TRUE(unmanaged.windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
    RecordingPillView none(dictation(), {}, {}, RecordingPillView::WindowKind::none);
    // The ban has to hold in the view itself: even a direct show() leaves this kind of window
    // hidden.
    none.show();
    EXPECT_FALSE(none.isVisible());
}

TEST_F(PillTest, StaysHiddenAndQuietAtIdle) {
    pill().startObserving();
    settle();
    EXPECT_FALSE(shown());
    EXPECT_TRUE(announcer->spoken.isEmpty());
    // The accessible name is kept current while the pill is hidden. It is a fixed prefix followed
    // by the title from forState.
    EXPECT_EQ(pill().panel().accessibleName(), "Tolvane Ready");
}

TEST_F(PillTest, ADictationFromKeyPressToFinish) {
    pill().startObserving();
    // Read before the key press, because earlier tests may have played these cues too.
    const int startsBefore = cues().startPlays();
    const int donesBefore = cues().donePlays();

    // Set without settle(), so the loop has not run yet. What is seen right after
    // acknowledgeShortcut() is therefore the work of that call alone.
    dictation().showStateForTests(DictationState::arming());
    pill().acknowledgeShortcut();
    EXPECT_TRUE(shown()) << "the pill comes with the cue, before the loop runs";
    EXPECT_EQ(cues().startPlays(), startsBefore + 1);
    EXPECT_FALSE(pill().panel().isActiveWindow());
    settle();
    EXPECT_TRUE(announcer->spoken.isEmpty()) << "arming after the acknowledgement changes nothing";

    drive({listening()});
    EXPECT_EQ(pill().panel().accessibleName(), "Tolvane Recording");
    EXPECT_EQ(pill().panel().accessibleValue(), "Listening");
    EXPECT_EQ(pill().panel().toolTip(), "Release to insert · Esc cancels");
    EXPECT_TRUE(pill().panel().isAnimating());

    // Driven one by one so that the pill goes through each state. In a single call finalizing and
    // cleaning would be skipped and the "Polishing" name could not be checked.
    drive({DictationState::finalizing()});
    drive({DictationState::cleaning()});
    EXPECT_EQ(pill().panel().accessibleName(), "Tolvane Polishing");
    drive({DictationState::inserting()});
    EXPECT_EQ(cues().donePlays(), donesBefore + 1);
    EXPECT_TRUE(shown());
    drive({DictationState::idle()});
    EXPECT_FALSE(shown());
    EXPECT_FALSE(pill().panel().isAnimating());
    // Hiding forgets the screen, so the next appearance can follow the pointer to another one, as
    // choosePillScreen expects.
    EXPECT_EQ(pill().presentationScreen(), nullptr);

    // Three sentences for six states: arming, finalizing and cleaning pass in silence.
    EXPECT_EQ(announcer->spoken, QStringList({"Tolvane is listening. Release the shortcut to insert.",
                                              "Inserting dictation.", "Dictation finished."}));
    EXPECT_EQ(announcer->lastWidget, &pill().panel());
}

TEST_F(PillTest, AppearsClearOfAWindowsMarkedNextAction) {
    // A window whose next action sits right where the pill usually appears.
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    // Worked out without any rectangle to keep clear, so it is the place the pill would take if it
    // ignored the window. Asking for the panel creates the controller but does not show the pill.
    const QRect usual(
        pillOrigin(QRectF(screen->availableGeometry()), QSizeF(pill().panel().size())).toPoint(),
        pill().panel().size());
    QWidget window;
    window.setGeometry(screen->availableGeometry());
    auto* next = new QWidget(&window);
    markKeepClearOfOverlays(next);
    window.show();
    // A child's geometry is relative to its window, so the screen position is mapped back first.
    // This comes after show(), once the window has been placed.
    next->setGeometry(QRect(window.mapFromGlobal(usual.topLeft()), usual.size()));
    settle();
    pill().startObserving();
    dictation().showStateForTests(DictationState::arming());
    pill().acknowledgeShortcut();
    ASSERT_TRUE(shown());
    EXPECT_FALSE(
        pill().panel().frameGeometry().intersects(QRect(next->mapToGlobal(QPoint(0, 0)), next->size())));
    drive({DictationState::canceled(), DictationState::idle()});
}

TEST_F(PillTest, TheStatusBarSaysNothingOfAListeningThatEnded) {
    // Through the real announcer, whose sentence is the pill's accessible description.
    RecordingPanelController spoken(m(), std::make_shared<AccessibleAnnouncer>());
    spoken.applyState(DictationState::arming());
    spoken.applyState(listening());
    EXPECT_EQ(spoken.panel().accessibleDescription(),
              "Tolvane is listening. Release the shortcut to insert.");
    // Released with nothing heard: back to idle with no sentence of its own.
    spoken.applyState(DictationState::finalizing());
    // The listening sentence is out of date by now and idle after finalizing has none to replace
    // it, so it must be cleared. Otherwise a reader would still be told to release the shortcut.
    spoken.applyState(DictationState::idle());
    EXPECT_FALSE(spoken.panel().isVisible());
    EXPECT_FALSE(spoken.panel().accessibleDescription().contains("listening"));
    // A sentence that is true at idle stays to be read.
    spoken.applyState(DictationState::arming());
    spoken.applyState(listening());
    // The dictation controller is not involved, so listening can go straight to inserting. What
    // counts is that idle follows inserting, the step that has a sentence of its own.
    spoken.applyState(DictationState::inserting());
    spoken.applyState(DictationState::idle());
    EXPECT_EQ(spoken.panel().accessibleDescription(), "Dictation finished.");
}

TEST_F(PillTest, InsertingTwicePlaysTheDoneCueOnce) {
    const int before = cues().donePlays();
    pill().applyState(DictationState::inserting());
    // The repeated state equals the last one applied, so the step is empty: no second cue and no
    // second sentence.
    pill().applyState(DictationState::inserting());
    EXPECT_EQ(cues().donePlays(), before + 1);
    EXPECT_TRUE(cues().output.sounds.at(1)->playing);
    EXPECT_EQ(announcer->spoken, QStringList({"Inserting dictation."}));
}

// A take on a fallback engine names it beside the bars, and a canceled take says so there;
// back on the chosen engine, the pill is its usual size.
TEST_F(PillTest, AFallbackTakeNamesItsEngineAndACanceledOneSaysSo) {
    const std::pair<DictationState, const char*> cases[] = {
        {DictationState::fallback("PocketSphinx"), "Pocket"}, {DictationState::canceled(), "Canceled"}};
    for (const auto& [state, word] : cases) {
        RecordingPillView view(dictation(), {}, {}, RecordingPillView::WindowKind::managed);
        view.setState(state);
        // The width is the evidence that a word is drawn: the capsule must grow by more than the
        // text's own width, which leaves room for spacing. For the fallback the measured word is
        // just the first part of the engine's name, so a shortened label passes too.
        EXPECT_GT(view.currentCapsule().width(),
                  RecordingPillView::capsuleRect.width() + QFontMetrics(view.font()).horizontalAdvance(word))
            << word;
        // The same view is reused to show that the extra width is given back exactly, not kept
        // from the earlier state.
        view.setState(DictationState::listening());
        EXPECT_EQ(view.currentCapsule(), RecordingPillView::capsuleRect);
    }
}

TEST_F(PillTest, AFailureShowsItsMessageForAFewSecondsWithoutTheFocusAndIsSpoken) {
    pill().startObserving();
    dictation().showStateForTests(DictationState::arming());
    pill().acknowledgeShortcut();
    drive({DictationState::failed("Microphone access is off.")});
    ASSERT_TRUE(shown());
    EXPECT_EQ(pill().panel().failureText(), "Microphone access is off.");
    EXPECT_GT(pill().panel().currentCapsule().width(), RecordingPillView::capsuleRect.width())
        << "the capsule widens to hold the message";
    // The window is 16 larger than the capsule in both directions and has to grow with it, or the
    // wider message would be cut off.
    EXPECT_EQ(pill().panel().size(), pill().panel().currentCapsule().size() + QSize(16, 16));
    // Two separate guards: the attribute keeps show() from activating the window, and the flag
    // tells the window system not to give it the focus later. Losing the focus would take the user
    // out of the field being dictated into.
    EXPECT_TRUE(pill().panel().testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(pill().panel().windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_FALSE(pill().panel().isAnimating());
    EXPECT_EQ(announcer->spoken, QStringList({"Dictation failed. Microphone access is off."}));

    // The same failure applied again is no news; another one is.
    pill().applyState(DictationState::failed("Microphone access is off."));
    // Two calls, one new sentence: the first repeats the failure on show and is dropped, the
    // second differs in its message and replaces the text.
    pill().applyState(DictationState::failed("The connection dropped."));
    EXPECT_EQ(announcer->spoken.size(), 2);
    EXPECT_EQ(pill().panel().failureText(), "The connection dropped.");

    // The controller is back to idle long before the message has been read.
    drive({DictationState::idle()});
    EXPECT_TRUE(shown());
    // Steps to both sides of the limit. At 100 ms short of the hold time the message must still be
    // there, and the remaining 100 ms must remove it, so a hold that is too short or too long
    // fails.
    time.advance(RecordingPanelController::failureHoldTime - std::chrono::milliseconds(100));
    settle();
    EXPECT_TRUE(shown());
    time.advance(std::chrono::milliseconds(100));
    settle();
    EXPECT_FALSE(shown());
    EXPECT_EQ(pill().panel().currentCapsule(), RecordingPillView::capsuleRect);
    EXPECT_EQ(announcer->spoken.size(), 2) << "hiding says nothing more";

    // The next key press replaces a failure still on show at once.
    pill().applyState(DictationState::failed("No speech detected."));
    ASSERT_TRUE(shown());
    dictation().showStateForTests(DictationState::arming());
    pill().acknowledgeShortcut();
    // Checked before any settle(): the key press itself ends the hold and clears the message,
    // without waiting for the loop.
    EXPECT_FALSE(pill().isHoldingFailure());
    EXPECT_TRUE(pill().panel().failureText().isEmpty());
    EXPECT_EQ(pill().panel().accessibleName(), "Tolvane Recording");
    // Lets the whole hold time pass again. A timer left over from the replaced failure would fire
    // here and hide the pill in the middle of a take.
    time.advance(RecordingPanelController::failureHoldTime);
    settle();
    EXPECT_TRUE(shown()) << "the old failure's time never hides the new take";
}

TEST_F(PillTest, ALaneTheModelRefusesShowsItsNoticeInThePill) {
    // A polish service in this copy, but Local-only mode on and the rule engine chosen: Ultra
    // cannot run now.
    bundle->values[std::string(DeploymentConfiguration::brokerBaseURLKey)] = "https://broker.example.com";
    // These choices are made before start() and before the pill exists, so the ultra lane is
    // already unavailable when its key goes down.
    m().preferences().setCleanupModelID("deterministic.local");
    m().preferences().setLocalOnlyValue(true);
    m().start();
    settle();
    pill().startObserving();
    holdLane(ShortcutLane::ultra);
    // Carries the press past the confirmation time, so that it counts as meant and not as the
    // beginning of a longer shortcut.
    time.advance(AppModel::pressConfirmationTime);
    settle();
    // Held alone and let go alone: a deliberate press, refused where the user looks.
    releaseLane(ShortcutLane::ultra);
    // One sentence is expected in three places: the pill's text, the announcer and the model's
    // startup issue. The pill's hold time clears the first, not the last.
    const QString notice =
        QStringLiteral("Polish is unavailable right now. Turn off Local-only mode in Settings.");
    ASSERT_TRUE(shown());
    EXPECT_EQ(pill().panel().failureText(), notice);
    EXPECT_EQ(announcer->spoken.last(), notice);
    EXPECT_EQ(pill().panel().accessibleName(), "Tolvane Dictation refused");
    EXPECT_EQ(m().startupIssue(), notice.toStdString()) << "the dashboard's notice stays";
    time.advance(RecordingPanelController::failureHoldTime);
    settle();
    EXPECT_FALSE(shown());
    // The refused press leaves no take behind, so the next one starts from idle.
    EXPECT_EQ(dictation().state().kind(), DictationState::Case::idle);
}

TEST_F(PillTest, APressWhileTheLastTakeFinishesSaysSoInThePill) {
    pill().startObserving();
    dictation().showStateForTests(DictationState::arming());
    pill().acknowledgeShortcut();
    drive({listening(), DictationState::finalizing()});
    // The take is still in finalizing, so this press cannot begin a new one and is answered with a
    // message instead. Unlike a lost insertion's note, this message gives way to the next state:
    // cleaning clears it without any time passing.
    dictation().beginDictation(DictationOperation::dictation, std::nullopt, std::nullopt, time.now());
    settle();
    ASSERT_TRUE(shown());
    EXPECT_EQ(pill().panel().failureText(), "The last dictation is still finishing. Try again in a moment.");
    // The last take's own progress takes the pill back.
    drive({DictationState::cleaning()});
    EXPECT_TRUE(shown());
    EXPECT_TRUE(pill().panel().failureText().isEmpty());
}

TEST_F(PillTest, APasteNobodyCouldSeeLandIsSaidInThePillForAFewSeconds) {
    pill().startObserving();
    dictation().showStateForTests(DictationState::arming());
    pill().acknowledgeShortcut();
    drive(
        {listening(), DictationState::finalizing(), DictationState::cleaning(), DictationState::inserting()});
    const QString note = QStringLiteral("Pasted. Your text is also in History.");
    // Sent while the pill is at inserting. The idle that follows would normally hide the pill at
    // once, but the note has to keep it up and be the last thing spoken.
    emit dictation().insertionNoted(note);
    drive({DictationState::idle()});
    ASSERT_TRUE(shown());
    EXPECT_EQ(pill().panel().failureText(), note);
    EXPECT_EQ(announcer->spoken.last(), note);
    time.advance(RecordingPanelController::failureHoldTime);
    settle();
    EXPECT_FALSE(shown());
    EXPECT_TRUE(pill().panel().failureText().isEmpty());
}

// Every ending of a confirmed take whose words did not simply land in the field, as the
// controller tells it: the notice's sentence reaches the pill at the moment the controller
// knows it, which may be before the take's last working states have reached the pill (they
// follow a turn of the loop later), while inserting, or in finalizing for a take a chord
// ended. The pill says it until a failure's time is over, whatever states come meanwhile.
TEST_F(PillTest, EveryEndingThatMissedTheFieldIsSaidInThePill) {
    enum class Arrives { beforeTheLastStates, whileInserting, whileTranscribing };
    struct Case {
        const char* name;
        const char* sentence;
        // Chooses the signal that carries the sentence and must come back from the panel's
        // noteKind(), so text that did land is told apart from text that did not.
        PillNote kind;
        Arrives arrives;
    };
    const Case cases[] = {
        {"failed", "Couldn’t insert. Your text is saved in History.", PillNote::notInField,
         Arrives::beforeTheLastStates},
        {"failedAfterPolish", "Couldn’t insert. Your text is saved in History.", PillNote::notInField,
         Arrives::whileInserting},
        {"copied", "Press Ctrl+V to paste. Your text is also in History.", PillNote::notInField,
         Arrives::beforeTheLastStates},
        {"focusChanged", "Focus changed. Your text is saved in History.", PillNote::notInField,
         Arrives::beforeTheLastStates},
        {"refusedAtFinish", "Dictation is unavailable in secure text fields. Your text is saved in History.",
         PillNote::notInField, Arrives::whileInserting},
        {"keptByAChord",
         "Another key or click ended the dictation, so your text is in History, not inserted.",
         PillNote::notInField, Arrives::whileTranscribing},
        {"pastedUnseen", "Pasted. Your text is also in History.", PillNote::inField,
         Arrives::beforeTheLastStates},
    };
    pill().startObserving();
    for (const auto& c : cases) {
        // Adds the case's name to any failure below. An ASSERT that fails leaves the whole test,
        // so the cases after it do not run.
        SCOPED_TRACE(c.name);
        const QString sentence = QString::fromUtf8(c.sentence);
        // Emits the controller's own signals, one for text that reached the field and one for text
        // that did not, so the path from signal to pill is tested without a real insertion.
        const auto tell = [&] {
            if (c.kind == PillNote::inField)
                emit dictation().insertionNoted(sentence);
            else
                emit dictation().takeNotInserted(sentence);
        };
        dictation().showStateForTests(DictationState::arming());
        pill().acknowledgeShortcut();
        drive({listening(), DictationState::finalizing()});
        switch (c.arrives) {
        case Arrives::beforeTheLastStates:
            // Both states are set without settling, so the pill is still at finalizing when the
            // sentence arrives. The empty drive() then brings it to inserting, which must not wipe
            // out the message.
            dictation().showStateForTests(DictationState::cleaning());
            dictation().showStateForTests(DictationState::inserting());
            tell();
            drive({});
            break;
        case Arrives::whileInserting:
            // Here the pill has already reached inserting before the sentence comes.
            drive({DictationState::cleaning(), DictationState::inserting()});
            tell();
            break;
        case Arrives::whileTranscribing:
            // The earliest arrival: two more working states follow and each could take the pill
            // back, so the note has to outlast both.
            tell();
            // Whatever states come after it (a kept take goes back to idle from here).
            drive({DictationState::cleaning(), DictationState::inserting()});
            break;
        }
        dictation().showStateForTests(DictationState::idle());
        settle();
        ASSERT_TRUE(shown());
        EXPECT_EQ(pill().panel().failureText(), sentence);
        EXPECT_EQ(pill().panel().noteKind(), c.kind);
        EXPECT_EQ(announcer->spoken.last(), sentence);
        time.advance(RecordingPanelController::failureHoldTime - std::chrono::milliseconds(100));
        settle();
        EXPECT_TRUE(shown()) << "held as long as a failure's message";
        EXPECT_EQ(pill().panel().failureText(), sentence);
        time.advance(std::chrono::milliseconds(100));
        settle();
        EXPECT_FALSE(shown());
        // An empty text also matters to the next round, which reuses this pill and must not
        // inherit a sentence.
        EXPECT_TRUE(pill().panel().failureText().isEmpty());
    }
}

TEST_F(PillTest, HeldBackPolishShowsTheHiddenPillAgain) {
    pill().startObserving();
    // Goes there straight from idle, with the pill hidden, so this state has to bring it up
    // without a key press or a start cue.
    drive({DictationState::polishHeldBack("Ultra")});
    EXPECT_TRUE(shown());
    EXPECT_NE(pill().presentationScreen(), nullptr);
    EXPECT_EQ(pill().panel().accessibleName(), "Tolvane Ultra held back · your words kept");
    EXPECT_EQ(announcer->spoken,
              QStringList({"Ultra polish was held back. Your original wording was kept."}));
    QScreen* screen = pill().presentationScreen();
    // No window in this test marks anything to keep clear, so the usual place applies. It is
    // computed from the screen the controller reports, not from the primary one, since the two may
    // differ.
    EXPECT_EQ(pill().panel().pos(),
              pillOrigin(QRectF(screen->availableGeometry()), QSizeF(pill().panel().size())).toPoint());
    drive({DictationState::idle()});
    EXPECT_FALSE(shown());
    EXPECT_EQ(announcer->spoken.size(), 1) << "idle after held back is silent";
}

TEST_F(PillTest, AnUltraDictationIsAnnouncedAsSuch) {
    m().preferences().setCleanupLevel(CleanupLevel::ultra);
    m().start();
    settle();
    pill().startObserving();
    holdLane(ShortcutLane::everyday);
    // Waits for both conditions: until the press is confirmed it may still belong to a longer
    // shortcut, and the pill says nothing about it.
    ASSERT_TRUE(runUntil([&] { return isListening() && !dictation().awaitingPressConfirmation(); }));
    EXPECT_EQ(announcer->spoken,
              QStringList({"Tolvane is listening with Ultra polish. Release the shortcut to insert."}));
}

TEST_F(PillTest, ASecondStartObservingReplacesTheFirstLoop) {
    pill().startObserving();
    // A change is pending for the first loop when the second starts: only one loop applies it.
    dictation().showStateForTests(DictationState::arming());
    dictation().showStateForTests(listening());
    pill().startObserving();
    settle();
    // Exactly one sentence means that the pending change was neither lost with the first loop nor
    // applied by both.
    EXPECT_EQ(announcer->spoken, QStringList({"Tolvane is listening. Release the shortcut to insert."}));
    drive({DictationState::canceled()});
    EXPECT_EQ(announcer->spoken.size(), 2);
    EXPECT_EQ(announcer->spoken.last(), "Dictation canceled.");
    EXPECT_TRUE(shown()) << "canceled keeps the pill up with its warning border";
    EXPECT_EQ(pill().panel().accessibleName(), "Tolvane Canceled");
}

TEST_F(PillTest, ABurstOfChangesIsAppliedOnceAsItsLastState) {
    pill().startObserving();
    drive({DictationState::arming(), listening(), DictationState::finalizing()});
    // Had each state been applied in turn, the listening sentence would be in this list.
    EXPECT_TRUE(announcer->spoken.isEmpty()) << "the loop reads the state as it is when it runs";
    EXPECT_EQ(pill().panel().accessibleName(), "Tolvane Transcribing");
    drive({DictationState::cleaning()});
    EXPECT_EQ(pill().panel().accessibleName(), "Tolvane Polishing");
}

TEST_F(PillTest, ADictationThroughTheShortcut) {
    m().start();
    settle();
    pill().startObserving();
    const int starts = cues().startPlays();
    holdLane(ShortcutLane::everyday);
    // Until the key has been held alone a moment it may be a shortcut's first key: no pill, no cue.
    EXPECT_EQ(cues().startPlays(), starts);
    EXPECT_FALSE(shown());
    // No settle() follows, so the cue and the pill must come from the confirmation itself, within
    // the call that advances the time.
    time.advance(AppModel::pressConfirmationTime);
    EXPECT_EQ(cues().startPlays(), starts + 1);
    EXPECT_TRUE(shown());
    ASSERT_TRUE(runUntil([&] { return isListening(); }));
    speak();
    EXPECT_GT(pill().panel().look().wave.energy, 0) << "the bars follow the microphone";
    // The transcript takes a moment, so the pill sees the dictation finalize.
    speech->defaultScript.finishDelay = std::chrono::milliseconds(200);
    releaseLane(ShortcutLane::everyday);
    ASSERT_TRUE(runUntil([&] { return dictation().state().kind() == DictationState::Case::idle; }));
    settle();
    EXPECT_FALSE(shown());
    EXPECT_FALSE(pill().panel().isAnimating());
    // Must be an ASSERT, because first() on an empty list is not allowed.
    ASSERT_FALSE(announcer->spoken.isEmpty());
    EXPECT_EQ(announcer->spoken.first(), "Tolvane is listening. Release the shortcut to insert.");
    EXPECT_EQ(pill().panel().accessibleName(), "Tolvane Ready");
}

TEST_F(PillTest, ARefusedKeyPressShowsThePillThenTheFailure) {
    // Denied before the key press, so the take is refused before any recording starts.
    permissionProbe->set(PermissionKind::microphone, PermissionState::denied);
    pill().startObserving();
    const int starts = cues().startPlays();
    dictation().beginDictation(DictationOperation::dictation, std::nullopt, std::nullopt, time.now());
    // The start cue sounds inside beginDictation(), through the hook the pill installed and before
    // the refusal has been shown.
    EXPECT_EQ(cues().startPlays(), starts + 1);
    settle();
    EXPECT_TRUE(shown()) << "the refusal shows in the pill";
    EXPECT_FALSE(pill().panel().failureText().isEmpty());
    ASSERT_EQ(announcer->spoken.size(), 1);
    // Nothing was attempted: a refusal, in the refusal's words, not a failure.
    EXPECT_EQ(announcer->spoken.first(), "Microphone permission is required.");
    EXPECT_EQ(pill().panel().accessibleName(), "Tolvane Dictation refused");

    // Once the pill is gone its hook does nothing.
    pill_.reset();
    // Lets the refused take return to idle, so the second press begins from the same state as the
    // first. From here on pill() and shown() must not be called: either would build a new
    // controller and install a hook again.
    runUntil([&] { return dictation().state().kind() == DictationState::Case::idle; });
    dictation().beginDictation(DictationOperation::dictation, std::nullopt, std::nullopt, time.now());
    settle();
    EXPECT_EQ(cues().startPlays(), starts + 1) << "the hook of a pill that is gone does nothing";
}

TEST_F(PillTest, ReduceMotionStopsTheClockButNotThePill) {
    ThemeReset reset;
    pill().startObserving();
    drive({DictationState::arming(), listening()});
    ASSERT_TRUE(shown());
    EXPECT_TRUE(pill().panel().isAnimating());
    // The third value is reduce motion. It acts on a pill already on show, with no settle(): the
    // clock stops and the wave's time reads 0.
    Theme::instance().apply({false, false, true});
    EXPECT_FALSE(pill().panel().isAnimating());
    EXPECT_EQ(pill().panel().look().wave.time, 0);
    Theme::instance().apply({});
    // Turning the setting off restarts the clock without a new state, because the take is still
    // listening.
    EXPECT_TRUE(pill().panel().isAnimating());
    // Hidden directly while the take goes on, so it is the panel's visibility and not the state
    // that stops the clock here.
    pill().panel().hide();
    EXPECT_FALSE(pill().panel().isAnimating()) << "no clock for a hidden pill";
}
