/*
 * Exercises the tutorial's animated and painted widgets on a live Qt event loop: when frame timers
 * may exist, what an assistive technology is told, and whether words stay whole. The animation
 * tests build a widget on a hand-driven wall clock, change its state by showing, hiding, pressing
 * or switching the theme, and compare the outcome with the timers registered in the event
 * dispatcher. The width tests call the layout functions directly, with a measurer that forwards to
 * the real one and notes what it returned. The theme is one shared instance for the whole process,
 * so a test that changes it holds a ThemeReset.
 */
#include "ui/onboarding/tutorial/TutorialWidgets.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QStackedWidget>
#include <QTest>

#include <functional>
#include <memory>

#include "ui/components/Theme.h"

using namespace tolvane;
using namespace tolvane::ui;

namespace {

// Puts the default appearance back even when an ASSERT leaves the test early. Declare it before
// the widgets: locals are destroyed in reverse order, so the theme then changes after they are
// gone.
struct ThemeReset {
    ~ThemeReset() { Theme::instance().apply({}); }
};

// The base is 1 January 2001 UTC in Unix seconds, so clockAt(3.6) reads 978307203.6 seconds after
// 1970. Time does not run by itself here; a test that needs it to pass calls advance().
std::shared_ptr<ManualWallClock> clockAt(double secondsFrom2001) {
    // The sum is made in double seconds and cast afterwards, because a floating-point duration
    // does not convert implicitly to one with integer ticks.
    return std::make_shared<ManualWallClock>(
        Date{} + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(978307200.0 + secondsFrom2001)));
}

// Whether any timer of the widget or its children is registered with the event loop.
bool hasTimers(QWidget& widget) {
    // This is the dispatcher of the calling thread, so the helper must run on the thread the
    // widgets live in.
    auto* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher->registeredTimers(&widget).isEmpty())
        return true;
    // The search is recursive, so a timer of an object nested several levels down counts too. An
    // object that does not have the widget as an ancestor is not seen.
    for (QObject* child : widget.findChildren<QObject*>())
        if (!dispatcher->registeredTimers(child).isEmpty())
            return true;
    return false;
}

// Waits for two ticks rather than one, so a single shot does not pass for a running timeline. The
// wait spins the event loop, which is what lets the timers fire; after 2 seconds without a second
// tick it returns false.
bool ticks(FrameTimeline& timeline) {
    int count = 0;
    const auto connection = QObject::connect(&timeline, &FrameTimeline::ticked, [&count] { ++count; });
    const bool ticked = QTest::qWaitFor([&] { return count >= 2; }, 2000);
    // The lambda holds a reference to the local count, so a tick after the return would write to a
    // dead variable if the connection stayed.
    QObject::disconnect(connection);
    return ticked;
}

} // namespace

TEST(FrameTimeline, RunsOnlyWhileShownAndMotionIsAllowed) {
    ThemeReset reset;
    // One way to bring the page into a state, and whether the timeline should run there. The
    // animation is the current page when arrange is called, and nothing has been shown yet.
    struct Case {
        const char* what;
        std::function<void(QStackedWidget& page, QWidget& other, VoiceJourneyAnimation& w)> arrange;
        bool running;
    };
    const Case cases[] = {
        {"never shown", [](QStackedWidget&, QWidget&, VoiceJourneyAnimation&) {}, false},
        {"shown", [](QStackedWidget& page, QWidget&, VoiceJourneyAnimation&) { page.show(); }, true},
        {"on a hidden page",
         [](QStackedWidget& page, QWidget& other, VoiceJourneyAnimation&) {
             // Showing first matters: the timeline gets its chance to start, so the case covers
             // stopping and not merely never having started.
             page.show();
             page.setCurrentWidget(&other);
         },
         false},
        {"window hidden",
         [](QStackedWidget& page, QWidget&, VoiceJourneyAnimation&) {
             page.show();
             page.hide();
         },
         false},
        {"reduce motion",
         [](QStackedWidget& page, QWidget&, VoiceJourneyAnimation&) {
             // The third flag is reduce motion. It is set before the page is shown, so this case
             // covers a timeline that must not start; the next test covers one that is stopped
             // while running.
             Theme::instance().apply({false, false, true});
             page.show();
         },
         false},
    };
    for (const auto& c : cases) {
        // The theme outlives each page, so a setting applied by one case would otherwise carry
        // over into the next.
        Theme::instance().apply({});
        QStackedWidget page;
        // The stacked widget owns both pages and deletes them when it goes out of scope at the end
        // of the pass.
        auto* animation = new VoiceJourneyAnimation(QStringLiteral("Speech model"), QStringLiteral("Refine"), &page,
                                                    clockAt(0));
        auto* other = new QWidget(&page);
        // A stacked widget makes the first page added its current one, so the animation has to go
        // in before the other page. In the reverse order the "shown" case would have a hidden
        // animation.
        page.addWidget(animation);
        page.addWidget(other);
        page.resize(790, 320);
        c.arrange(page, *other, *animation);
        EXPECT_EQ(animation->timeline().isRunning(), c.running) << c.what;
        // The timeline's own answer is not enough: a timer left registered would still wake the
        // process, so the event loop is asked as well.
        EXPECT_EQ(hasTimers(*animation), c.running) << c.what;
        if (c.running) {
            EXPECT_TRUE(ticks(animation->timeline())) << c.what;
        }
    }
}

// Changes the setting while the widget stays visible, so both freezing and resuming have to come
// from the theme change and not from a show or hide event.
TEST(FrameTimeline, ReduceMotionLiveFreezesAndResumes) {
    ThemeReset reset;
    auto clock = clockAt(3.6);
    VoiceJourneyAnimation animation(QStringLiteral("A"), QStringLiteral("B"), nullptr, clock);
    animation.resize(790, 320);
    animation.show();
    // The phase is read from the wall clock, which stands at 3.6 seconds. The tolerance absorbs
    // the rounding of clock ticks and of floating-point division.
    EXPECT_NEAR(animation.currentPhase(), 0.5, 1e-6);
    Theme::instance().apply({false, false, true});
    EXPECT_FALSE(hasTimers(animation));
    EXPECT_EQ(animation.currentPhase(), stillVoiceJourneyPhase);
    // Moving the clock on by 2 seconds shows that the frozen phase is a fixed value and no longer
    // follows the time.
    clock->advance(std::chrono::seconds(2));
    EXPECT_EQ(animation.currentPhase(), stillVoiceJourneyPhase);
    Theme::instance().apply({});
    EXPECT_TRUE(ticks(animation.timeline()));
}

TEST(FrameTimeline, MinimisedWindowStopsTicking) {
    ThemeReset reset;
    VoiceJourneyAnimation animation(QStringLiteral("A"), QStringLiteral("B"), nullptr, clockAt(0));
    animation.resize(790, 320);
    animation.show();
    // If the timeline had never started, the later check that no timers remain would pass without
    // proving anything.
    ASSERT_TRUE(animation.timeline().isRunning());
    animation.showMinimized();
    // Some platforms keep isVisible() true for a minimised window. The timeline then gets up to a
    // second to stop, and the test is skipped if it does not; when the widget is already invisible
    // there is no wait.
    if (animation.isVisible() && !QTest::qWaitFor([&] { return !animation.timeline().isRunning(); }, 1000))
        GTEST_SKIP() << "this platform does not hide a minimised window's widgets";
    EXPECT_FALSE(hasTimers(animation));
    animation.showNormal();
    // Restoring a window can reach the widget through later events, so the restart is polled for
    // instead of read at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return animation.timeline().isRunning(); }, 1000));
}

TEST(InteractiveShortcutKeyboard, GlyphMovesOnlyWhileHeldAndPressAnimatesOnlyWithMotion) {
    ThemeReset reset;
    struct Case {
        bool reduceMotion;
        bool pressed;
        bool processing;
        bool ticking;
        bool animating;
        const char* name;
    };
    // Pressed wins over processing: the case with both set expects the same name and motion as
    // pressed alone. Processing alone changes the name but moves nothing, and reduce motion stops
    // the movement while leaving the name as it is.
    const Case cases[] = {
        {false, false, false, false, false,
         "Keyboard. Control is highlighted as the Tolvane shortcut. Press the highlighted key."},
        {false, true, false, true, true,
         "Keyboard. Control is highlighted as the Tolvane shortcut. Shortcut detected\u2014keep holding."},
        {false, false, true, false, false,
         "Keyboard. Control is highlighted as the Tolvane shortcut. Released\u2014finishing your words."},
        {false, true, true, true, true,
         "Keyboard. Control is highlighted as the Tolvane shortcut. Shortcut detected\u2014keep holding."},
        {true, true, false, false, false,
         "Keyboard. Control is highlighted as the Tolvane shortcut. Shortcut detected\u2014keep holding."},
    };
    for (const auto& c : cases) {
        Theme::instance().apply({false, false, c.reduceMotion});
        // A new keyboard for each case, built after the theme is applied, so no press state or
        // running animation is inherited.
        InteractiveShortcutKeyboard keyboard(nullptr, clockAt(0));
        keyboard.setHighlightedShortcut(QStringLiteral("Control"));
        keyboard.resize(440, keyboard.heightForWidth(440));
        keyboard.show();
        keyboard.setProcessing(c.processing);
        // The press comes after show(), since a hidden keyboard is expected to have neither timers
        // nor a press animation, as the end of this loop checks.
        keyboard.setPressed(c.pressed);
        EXPECT_EQ(keyboard.isPressAnimating(), c.animating) << c.name;
        EXPECT_EQ(hasTimers(keyboard), c.ticking) << c.name;
        EXPECT_EQ(keyboard.accessibleName(), QString::fromUtf8(c.name));
        if (c.reduceMotion) {
            // No events are processed between the press and this line, so the progress must jump
            // straight to 1 rather than get there through a very short animation.
            EXPECT_EQ(keyboard.pressProgress(), 1) << "the key lights at once";
            EXPECT_EQ(keyboard.input().glyphPhase, stillWaveformPhase);
        }
        if (c.animating) {
            // The comparison is exact, so the animation has to finish on 1 itself and not merely
            // close to it.
            EXPECT_TRUE(QTest::qWaitFor([&] { return keyboard.pressProgress() == 1; }, 2000));
        }
        // The keyboard is still pressed in the cases that set it, so hiding alone must end both
        // the timers and the press animation.
        keyboard.hide();
        EXPECT_FALSE(hasTimers(keyboard)) << c.name;
        EXPECT_FALSE(keyboard.isPressAnimating()) << c.name;
    }
}

// Deletes the keyboard from a handler of its own tick, the moment at which a leftover timer or
// callback would be most likely to touch a destroyed object.
TEST(InteractiveShortcutKeyboard, DestroyedWhileTickingLeavesNothingBehind) {
    ThemeReset reset;
    auto* keyboard = new InteractiveShortcutKeyboard(nullptr, clockAt(0));
    keyboard->setHighlightedShortcut(QStringLiteral("Fn / Globe"));
    keyboard->resize(440, 300);
    keyboard->show();
    keyboard->setPressed(true);
    ASSERT_TRUE(ticks(keyboard->timeline()));
    // deleteLater puts the deletion off until control is back in the event loop, so the timeline
    // is not destroyed while it is still emitting the signal. Asking again on a further tick is
    // harmless.
    QObject::connect(&keyboard->timeline(), &FrameTimeline::ticked, keyboard, &QObject::deleteLater);
    QPointer<InteractiveShortcutKeyboard> guard(keyboard);
    EXPECT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 2000));
    // Gives the event loop one more pass after the deletion, so an event still aimed at the
    // keyboard would show up inside this test.
    QTest::qWait(0);
}

TEST(TutorialDiagramView, OneAccessibleObjectPaintedInsideItsCorners) {
    for (auto kind : allTutorialDiagramKinds) {
        // The default appearance, then the first and the second flag alone. Reduce motion, the
        // third flag, stays off throughout.
        for (auto appearance : {AppearanceSettings{}, AppearanceSettings{true, false, false},
                                AppearanceSettings{false, true, false}}) {
            ThemeReset reset;
            Theme::instance().apply(appearance);
            TutorialDiagramView view({kind, QStringLiteral("Control"), QStringLiteral("Speech model"),
                                      QStringLiteral("Refine")});
            const int height = view.heightForWidth(620);
            ASSERT_GT(height, 100);
            view.resize(620, height);
            QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            // With DrawChildren alone the window background is not painted, so pixels the view
            // leaves untouched stay transparent. The default flags would fill the corners and
            // defeat the alpha checks below.
            view.render(&image, {}, {}, QWidget::DrawChildren);
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "corner stays outside the card";
            EXPECT_EQ(qAlpha(image.pixel(619, height - 1)), 0);
            EXPECT_EQ(qAlpha(image.pixel(310, 10)), 255);
            EXPECT_EQ(view.accessibleName(), tutorialDiagramAccessibleName(view.diagram()));
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&view);
            ASSERT_NE(iface, nullptr);
            // The picture is announced as one object with one name, so the words painted in it
            // must not appear as separate accessible children.
            EXPECT_EQ(iface->childCount(), 0);
        }
    }
}

// A diagram is offered only widths it can lay out at: from its least width on, no word of any
// diagram breaks in two ("Microphon / e"), and every one of them fits the step page's column.
TEST(TutorialDiagramView, NoWordBreaksAtAnyWidthItIsOffered) {
    const LayoutTextMeasurer measurer;
    for (const TutorialDiagramKind kind : allTutorialDiagramKinds) {
        TutorialDiagram diagram;
        diagram.kind = kind;
        diagram.shortcut = QStringLiteral("Right Ctrl");
        diagram.speechModel = QStringLiteral("Universal Streaming");
        diagram.polish = QStringLiteral("Refine");
        const TutorialDiagramView view(diagram);
        // The least width depends on the texts, so it is taken from a view of the very diagram
        // that is laid out below.
        const int least = view.leastWidth();
        SCOPED_TRACE(least);
        EXPECT_EQ(view.minimumSizeHint().width(), least);
        EXPECT_LE(least, 700) << "the diagram fits the step page's column";
        // Steps of 30 starting at the least width: from 700 that gives 700, 730 and so on up to
        // 1060. From another start the last width tried can fall short of 1060.
        for (int width = least; width <= 1060; width += 30) {
            bool broke = false;
            // Forwards each call to the real measurer and remembers whether a word was broken. A
            // local class cannot use the function's local variables, so the flag comes in by
            // reference.
            class Watch final : public TextMeasurer {
            public:
                Watch(const TextMeasurer& inner, bool& broke) : inner_(inner), broke_(broke) {}
                MeasuredText measure(const QString& t, const QFont& f, double w, int lines) const override {
                    MeasuredText m = inner_.measure(t, f, w, lines);
                    if (m.brokeWord)
                        broke_ = true;
                    return m;
                }
                MeasuredText measureLine(const QString& t, const QFont& f, double w) const override {
                    return inner_.measureLine(t, f, w);
                }

            private:
                const TextMeasurer& inner_;
                bool& broke_;
            } watch(measurer, broke);
            (void)tutorialDiagramLayout(diagram, width, watch);
            EXPECT_FALSE(broke) << "kind " << static_cast<int>(kind) << " at " << width;
        }
    }
}

// Below a diagram's least width too (the 440-wide aside of a step), a word that does not fit
// its box is set smaller rather than broken in two, and drawn in the font it was measured in.
TEST(TutorialDiagramView, WordsStayWholeInTheNarrowAside) {
    const LayoutTextMeasurer measurer;
    for (const TutorialDiagramKind kind : allTutorialDiagramKinds) {
        TutorialDiagram diagram;
        diagram.kind = kind;
        diagram.shortcut = QStringLiteral("Right Alt");
        diagram.speechModel = QStringLiteral("Speech model");
        diagram.polish = QStringLiteral("Refine");
        for (const double width : {440.0}) {
            // Like the watcher in the test above, but it also checks the font: a measurer may
            // return a smaller one to make a word fit, never a larger one.
            class Watch final : public TextMeasurer {
            public:
                explicit Watch(const TextMeasurer& inner) : inner_(inner) {}
                MeasuredText measure(const QString& t, const QFont& f, double w, int lines) const override {
                    MeasuredText m = inner_.measure(t, f, w, lines);
                    broken = broken || m.brokeWord;
                    if (m.font) {
                        // QFont reports a pixel size of -1 when it was set in points, hence the
                        // fallback to the point size. The comparison means something when both
                        // fonts are sized in the same unit.
                        EXPECT_LE(m.font->pixelSize() > 0 ? m.font->pixelSize() : m.font->pointSizeF(),
                                  f.pixelSize() > 0 ? f.pixelSize() : f.pointSizeF());
                    }
                    return m;
                }
                MeasuredText measureLine(const QString& t, const QFont& f, double w) const override {
                    return inner_.measureLine(t, f, w);
                }
                // Mutable because measure() is const and still has to record what it saw.
                mutable bool broken = false;

            private:
                const TextMeasurer& inner_;
            } watch(measurer);
            const SceneLayout layout = tutorialDiagramLayout(diagram, width, watch);
            EXPECT_FALSE(watch.broken) << "kind " << static_cast<int>(kind) << " at " << width;
            // Measures each line again in the font the item will be drawn with, so a layout that
            // shrank the text for measuring but kept the larger font would fail. One pixel of
            // slack allows for rounding: in a box 100 wide, 101 passes and 101.5 does not.
            for (const SceneItem& item : layout.scene.items)
                for (const QString& line : item.lines)
                    EXPECT_LE(QFontMetricsF(item.font).horizontalAdvance(line), item.rect.width() + 1)
                        << line.toStdString() << " overflows its box in kind " << static_cast<int>(kind);
        }
    }
}

// The keyboard lives in the shortcut step's 440-wide aside: every status title is whole there.
TEST(ShortcutKeyboardLayout, EveryStatusTitleIsWholeInTheAside) {
    const LayoutTextMeasurer measurer;
    for (const bool pressed : {false, true})
        for (const bool processing : {false, true}) {
            ShortcutKeyboardInput input;
            input.highlightedShortcut = QStringLiteral("Right Ctrl");
            input.isPressed = pressed;
            input.isProcessing = processing;
            const ShortcutKeyboardLayout layout = shortcutKeyboardLayout(input, 440, measurer);
            // The expected title comes from the function that defines it, so rewording a status
            // needs no change here.
            const QString title = shortcutStatus(shortcutCardState(pressed, processing)).title;
            bool found = false;
            // A wrapped title has just its beginning on the first line, so the item is recognised
            // by its first eight characters.
            for (const SceneItem& item : layout.scene.items)
                if (item.type == SceneItem::Type::text && !item.lines.isEmpty() &&
                    item.lines.first().startsWith(title.left(8))) {
                    found = true;
                    // Wrapping may drop the space at a line break, so both sides are compared
                    // without spaces: "Shortcut" and "detected" on two lines match "Shortcut
                    // detected". A shortened title would still differ.
                    EXPECT_EQ(item.lines.join(QString()).remove(QLatin1Char(' ')),
                              QString(title).remove(QLatin1Char(' ')));
                }
            // Without this a title missing from the scene would pass, as nothing would have been
            // compared.
            EXPECT_TRUE(found) << title.toStdString();
        }
}

TEST(LayoutTextMeasurer, ReportsALineThatEndsInsideAWord) {
    const LayoutTextMeasurer measurer;
    QFont font = QApplication::font();
    // A fixed pixel size keeps the widths below independent of the size of the application's font.
    font.setPixelSize(13);
    const double speak = QFontMetricsF(font).horizontalAdvance(QStringLiteral("Speak")) + 2;
    // There is room for one "Speak" and a few pixels more, not for two, so each break can fall on
    // a space.
    const MeasuredText atWords = measurer.measure(QStringLiteral("Speak Speak Speak"), font, speak + 4);
    EXPECT_GE(atWords.lines.size(), 2);
    EXPECT_FALSE(atWords.brokeWord);
    // One long word in a box made for "Speak" has no space to break at, so the line has to end
    // inside it.
    const MeasuredText inWord = measurer.measure(QStringLiteral("Microphone"), font, speak);
    EXPECT_GE(inWord.lines.size(), 2);
    EXPECT_TRUE(inWord.brokeWord);
}
