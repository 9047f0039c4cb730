// The onboarding as the user, the insertion service and a screen reader meet it on a real X
// display: the shortcut held and released on a keyboard the XInput2 key monitor reads, the
// practice sentence typed key by key, the practice field found by its name over the
// accessibility bus and written into from there, the practice hint announced under its own
// name, and every control of every step reached with Tab and named on the bus.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <chrono>
#include <deque>
#include <future>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include <X11/keysym.h>

#include "KeyboardReach.h"
#include "OwnAccessibleTree.h"
#include "app/AppCoreFixture.h"
#include "app/OnboardingCoordinator.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/x11/X11Pasteboard.h"
#include "platform/linux/x11/OwnKeystrokeWindow.h"
#include "platform/linux/pocketsphinx/PocketSphinxRecognizer.h"
#include "platform/linux/audio/QtAudioInput.h"
#include "platform/linux/x11/X11WindowList.h"
#include "platform/linux/x11/XInputKeyMonitor.h"
#include "platform/linux/x11/XTestKeystrokes.h"
#include "support/EventLoop.h"
#include "support/ExternalTools.h"
#include "support/XTestUser.h"
#include "ui/components/Buttons.h"
#include "ui/onboarding/OnboardingScreen.h"
#include "ui/onboarding/OnboardingSession.h"
#include "ui/onboarding/PracticeObservers.h"
#include "ui/onboarding/PracticeSteps.h"
#include "ui/onboarding/PracticeTexts.h"
#include "ui/onboarding/PracticeWidgets.h"
#include "ui/onboarding/StepBlocks.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace tolvane::ui;

namespace {

// The first element under this application whose title is `name`.
std::optional<AccessibilityElement> findNamed(AtspiAccessibility& accessibility, const std::string& name) {
    const auto application = runTask(accessibility.applicationForProcess(getpid()));
    if (!application)
        return std::nullopt;
    std::deque<std::pair<AccessibilityElement, int>> queue{{*application, 0}};
    while (!queue.empty()) {
        auto [element, depth] = queue.front();
        queue.pop_front();
        if (runTask(accessibility.stringAttribute(element, StringAttribute::title)) == name)
            return element;
        if (depth >= 16)
            continue;
        if (const auto kids = runTask(accessibility.children(element, 64)))
            for (const auto& kid : *kids)
                queue.emplace_back(kid, depth + 1);
    }
    return std::nullopt;
}

std::optional<AccessibilityElement> waitForNamed(AtspiAccessibility& accessibility, const std::string& name) {
    std::optional<AccessibilityElement> found;
    (void)QTest::qWaitFor(
        [&] {
            try {
                found = findNamed(accessibility, name);
            } catch (const std::exception&) {
                return false;
            }
            return found.has_value();
        },
        15000);
    return found;
}

class OnboardingDesktop : public AppCoreFixture {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no X display: run inside scripts/with-desktop";
        accessibility = std::make_shared<AtspiAccessibility>();
        if (!accessibility->probe().available || !runTask(accessibility->isTrusted()))
            GTEST_SKIP() << "no accessibility bus: run inside scripts/with-desktop";
    }
    QWidget& show(OnboardingStage stage) {
        m().onboarding().setStage(stage);
        page.reset();
        session = std::make_unique<OnboardingSession>(m());
        new PracticeObservers(*session, session.get());
        page = makePracticeStep(stage, *session);
        page->resize(1000, 900);
        page->show();
        page->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(page.get()));
        return *page;
    }
    // As runUntil, but the accessibility bus answers in real time: each step of virtual time
    // also lets some real time pass.
    bool runUntilAnswered(const std::function<bool()>& done, int limitMilliseconds = 30000) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < limitMilliseconds) {
            settle();
            if (done())
                return true;
            time.sleeps->advance(std::chrono::milliseconds(50));
            QTest::qWait(10);
        }
        return done();
    }
    // A dictation's insertion over the bus answers in real time and resumes into the model's
    // services: let it end before the fixture that owns them goes.
    void TearDown() override {
        if (dictating)
            (void)runUntilAnswered([&] {
                const auto kind = m().dictation().state().kind();
                return kind == DictationState::Case::idle || kind == DictationState::Case::failed ||
                       kind == DictationState::Case::canceled;
            });
        page.reset();
        session.reset();
    }

    // The desktop's own parts behind the model: the XInput2 key monitor and XTest paste telling
    // our keystrokes apart, the X clipboard and window list, the accessibility bus. `user` is
    // the person at the keyboard.
    void useDesktop() {
        if (!XInputKeyMonitor(nullptr, nullptr).probe().available)
            GTEST_SKIP() << "no X server with XInput 2.2: run inside scripts/with-desktop";
        adjustServices = [](AppModelServices& services) {
            auto windows = std::make_shared<X11WindowList>();
            auto own = std::make_shared<OwnKeystrokeWindow>();
            services.accessibility = std::make_shared<AtspiAccessibility>();
            services.windows = windows;
            services.pasteboard = std::make_shared<X11Pasteboard>();
            services.keystrokes = std::make_shared<XTestKeystrokes>(SleepSource::system(), own);
            services.keyMonitor = std::make_shared<XInputKeyMonitor>(windows, own);
        };
        user = std::make_unique<XTestUser>();
        ASSERT_TRUE(user->ready());
        // The key monitor reads the server's raw events, which need no focus; a key that goes to
        // no window leaves nothing in flight (see KeyEvents) to a window the test closes.
        user->focus(0);
    }
    // Types into the window on show, and waits until each key went down and came up there.
    bool typeIntoPage(QWidget& field, const std::string& text) {
        KeyEvents keys;
        field.installEventFilter(&keys);
        user->focus(static_cast<unsigned long>(page->window()->winId()));
        user->type(text);
        user->focus(0);
        return waitUntil([&] { return m().onboarding().typedText() == text && keys.released == keys.pressed; },
                         std::chrono::seconds(60));
    }

    bool dictating = false;

    std::unique_ptr<XTestUser> user;
    std::shared_ptr<AtspiAccessibility> accessibility;
    std::unique_ptr<OnboardingSession> session;
    std::unique_ptr<QWidget> page;
};

TEST_F(OnboardingDesktop, TheBusWritesIntoTheTypingFieldItFindsByName) {
    show(OnboardingStage::typing);
    const auto field = waitForNamed(*accessibility, "Type the practice sentences");
    ASSERT_TRUE(field) << "the typing field is not on the bus";
    TextWrite write;
    write.element = *field;
    write.text = "Please send the revised project outline";
    const TextWriteResult result = runTask(accessibility->write(write));
    EXPECT_TRUE(result == TextWriteResult::written || result == TextWriteResult::caretNotPlaced);
    EXPECT_TRUE(waitUntil([&] {
        return m().onboarding().typedText() == "Please send the revised project outline";
    })) << m().onboarding().typedText();
    EXPECT_TRUE(waitForNamed(*accessibility, "6 words")) << "the word count did not follow the bus's write";
}

TEST_F(OnboardingDesktop, AHintIsAnnouncedUnderItsOwnNameEveryTime) {
    show(OnboardingStage::typing);
    const QString hint =
        QStringLiteral("Type at least the first six words of the practice text before continuing.");
    session->announcePracticeMessage(hint);
    EXPECT_TRUE(waitForNamed(*accessibility, hint.toStdString()));
    // The same words again keep their name and are reported again, without a change of text.
    session->announcePracticeMessage(hint);
    EXPECT_TRUE(waitForNamed(*accessibility, hint.toStdString()));
    EXPECT_EQ(session->practiceMessage(), hint);
}

// The ordinary dictation, started by holding Right Ctrl (the everyday lane on a PC keyboard),
// writes into the shortcut step's field over the real accessibility bus, and the step sees the
// press and the release the key monitor reads from the X server.
TEST_F(OnboardingDesktop, HoldingAndReleasingControlFillsTheFieldAndCompletesTheStep) {
    ASSERT_NO_FATAL_FAILURE(useDesktop());
    if (IsSkipped())
        return;
    speech->defaultScript.partials = {"this is my tolvane shortcut"};
    speech->defaultScript.transcript = "this is my tolvane shortcut";
    m().start();
    dictating = true;
    settle();
    ASSERT_EQ(m().shortcutMonitor().shortcuts().at(ShortcutLane::everyday), ModifierShortcut::function);
    show(OnboardingStage::shortcutPractice);
    auto* field = page->findChild<PracticeEditor*>();
    ASSERT_TRUE(field);
    session->setFocusedField(PracticeField::shortcut);
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));

    user->key(XK_Control_R, true);
    ASSERT_TRUE(runUntilAnswered([&] { return isListening(); })) << m().dictation().lastNotice().value_or("");
    EXPECT_TRUE(session->shortcutPressObserved());
    speak();
    user->key(XK_Control_R, false);
    ASSERT_TRUE(runUntilAnswered([&] { return session->shortcutReleaseObserved(); }));
    EXPECT_TRUE(runUntilAnswered([&] {
        return field->toPlainText().contains(QStringLiteral("is my tolvane shortcut"), Qt::CaseInsensitive);
    })) << field->toPlainText().toStdString()
        << " / " << m().dictation().lastNotice().value_or("");
    EXPECT_EQ(m().onboarding().shortcutPracticeText(), field->toPlainText().toStdString());
    EXPECT_TRUE(runUntilAnswered([&] {
        const auto* note = page->findChild<QWidget*>(QStringLiteral("shortcutSuccessNote"));
        return note && note->isVisibleTo(page.get());
    }));
}

// The button of the open page titled `title`, if there is one.
QAbstractButton* buttonTitled(QWidget& page, const QString& title) {
    for (auto* candidate : page.findChildren<QAbstractButton*>())
        if (candidate->text() == title)
            return candidate;
    return nullptr;
}

// The sentence typed key by key, then spoken with Right Ctrl held, ends in the comparison: the
// exact sentence both ways scores 100%. The early words heard while the key was held differ
// from the final ones: the field, History and the comparison all end with the final text, and
// nothing claims an edit that never happened.
TEST_F(OnboardingDesktop, TypingThenSpeakingTheSentenceEndsInTheComparison) {
    ASSERT_NO_FATAL_FAILURE(useDesktop());
    if (IsSkipped())
        return;
    const std::string sentence = OnboardingCoordinator::practiceText;
    speech->defaultScript.partials = {"Please send the revised project outline to Nadia before the afternoon"};
    speech->defaultScript.transcript = sentence;
    m().start();
    dictating = true;
    settle();

    show(OnboardingStage::typing);
    auto* typing = page->findChild<PracticeEditor*>();
    ASSERT_TRUE(typing);
    typing->setFocus();
    ASSERT_TRUE(waitUntil([&] { return typing->hasFocus(); }));
    ASSERT_TRUE(typeIntoPage(*typing, sentence)) << m().onboarding().typedText();
    time.sleeps->advance(std::chrono::seconds(20));
    wallClock->set(wallClock->now() + std::chrono::seconds(20));
    auto* submit = page->findChild<StepActions*>()->primaryButton();
    ASSERT_TRUE(submit->isEnabled());
    submit->click();
    ASSERT_EQ(m().onboarding().stage(), OnboardingStage::speaking);

    show(OnboardingStage::speaking);
    auto* speaking = page->findChild<PracticeEditor*>();
    ASSERT_TRUE(speaking);
    session->setFocusedField(PracticeField::speaking);
    ASSERT_TRUE(waitUntil([&] { return speaking->hasFocus(); }));
    user->key(XK_Control_R, true);
    ASSERT_TRUE(runUntilAnswered([&] { return isListening(); }))
        << m().dictation().state().displayText() << " / " << m().dictation().lastNotice().value_or("")
        << " / " << notice();
    speak(2000);
    user->key(XK_Control_R, false);
    // The step stays with the text in its field until the user moves on.
    QAbstractButton* next = buttonTitled(*page, QStringLiteral("See the comparison"));
    ASSERT_TRUE(next);
    ASSERT_TRUE(runUntilAnswered([&] { return next->isVisible() && next->isEnabled(); }))
        << session->practiceMessage().value_or(QString()).toStdString() << " / "
        << m().dictation().lastNotice().value_or("");
    EXPECT_EQ(m().onboarding().stage(), OnboardingStage::speaking);
    ASSERT_TRUE(runUntilAnswered([&] {
        return !m().localData().history().empty() && m().localData().history().front().rawText == sentence;
    }));
    EXPECT_EQ(speaking->toPlainText().trimmed().toStdString(), m().onboarding().comparison()->polishedText);
    EXPECT_EQ(m().localData().history().front().finalText, m().onboarding().comparison()->polishedText);
    EXPECT_EQ(m().dictation().lastNotice().value_or("").find("could not safely replace"), std::string::npos)
        << *m().dictation().lastNotice();
    next->click();
    ASSERT_EQ(m().onboarding().stage(), OnboardingStage::results);
    ASSERT_TRUE(m().onboarding().comparison());
    EXPECT_EQ(m().onboarding().comparison()->speechAccuracy, 1.0);
    EXPECT_EQ(m().onboarding().comparison()->typedAccuracy, 1.0);

    show(OnboardingStage::results);
    EXPECT_TRUE(waitForNamed(*accessibility, "Accuracy to prompt: typed 100%, spoken 100%"));
}

// What the bus calls a control: its accessible name, or a button's own text.
std::string spokenName(QWidget* control) {
    QString name = control->accessibleName();
    if (name.isEmpty())
        if (const auto* button = qobject_cast<QAbstractButton*>(control))
            name = button->text().remove(QLatin1Char('&'));
    return name.toStdString();
}

// This process's tree as the bus reports it; read on another thread while this one answers.
std::vector<AccessibleNode> readOwnTreeAnswering() {
    auto reading = std::async(std::launch::async, readOwnTree);
    while (reading.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return reading.get();
}

TEST_F(OnboardingDesktop, TabReachesEveryControlOfEveryStepAndTheBusNamesThem) {
    // Nothing granted yet: the permissions step shows every row's action.
    permissionProbe->setAll(PermissionState::notDetermined);
    // A finished trial, so the results step shows its comparison.
    const std::string sentence = OnboardingCoordinator::practiceText;
    auto& trial = m().onboarding();
    trial.setStage(OnboardingStage::typing);
    trial.updateTypedText(sentence, wallClock->now());
    ASSERT_TRUE(trial.finishTyping(std::nullopt, wallClock->now() + std::chrono::seconds(40)));
    DictationResult spoken;
    spoken.id = Uuid::random();
    spoken.createdAt = wallClock->now() + std::chrono::seconds(60);
    spoken.rawText = sentence;
    spoken.audioDurationSeconds = 12;
    spoken.speechModelID = "apple.speech-transcriber";
    spoken.cleanupModelID = "deterministic.local";
    ASSERT_TRUE(trial.makeComparison(spoken));
    using enum OnboardingStage;
    for (const OnboardingStage stage :
         {results, welcome, interview, permissions, shortcutPractice, configuration, typing, speaking, dashboard}) {
        SCOPED_TRACE(static_cast<int>(stage));
        m().onboarding().setStage(stage);
        auto screen = std::make_unique<OnboardingScreen>(m(), time.sleeps);
        screen->resize(980, 680);
        screen->show();
        screen->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
        settle();
        const std::set<QWidget*> controls = keyboardControls(*screen);
        EXPECT_FALSE(controls.empty());
        const auto missing = unreachedByTab(*screen);
        EXPECT_TRUE(missing.empty()) << describeWidgets(missing);

        std::vector<std::string> unheard;
        for (int attempt = 0; attempt < 20; ++attempt) {
            const std::vector<AccessibleNode> nodes = readOwnTreeAnswering();
            unheard.clear();
            for (QWidget* control : controls) {
                const std::string name = spokenName(control);
                const bool heard = std::any_of(nodes.begin(), nodes.end(),
                                               [&](const AccessibleNode& node) { return node.name == name; });
                if (name.empty() || !heard)
                    unheard.push_back(control->metaObject()->className() + std::string(" '") + name + "'");
            }
            if (unheard.empty())
                break;
            QTest::qWait(100);
        }
        EXPECT_TRUE(unheard.empty()) << ::testing::PrintToString(unheard);
        screen.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}



// The speaking step heard for real, on real time: flite says the practice sentence into the
// sound server's null sink, the microphone (the sink's monitor) hears it, PocketSphinx
// transcribes it on the device, and its words reach the results step. Run inside
// scripts/with-desktop around scripts/with-pulseaudio (the "desktop_audio" label).
class OnboardingSpokenAloud : public OnboardingDesktop {};

TEST_F(OnboardingSpokenAloud, PocketSphinxHearsTheSentenceAndItsTextReachesTheResults) {
    if (const auto tool = missingTool({"flite", "sox", "paplay", "pactl"}))
        GTEST_SKIP() << tool->toStdString() << " is not installed (scripts/install-deps)";
    if (!runTool(QStringLiteral("pactl"), {QStringLiteral("info")}))
        GTEST_SKIP() << "no PulseAudio server answers: run inside scripts/with-desktop scripts/with-pulseaudio";
    auto engine = std::make_shared<PocketSphinxRecognizer>();
    if (engine->assetStatus("en-US") != RecognizerAssetStatus::installed)
        GTEST_SKIP() << "the PocketSphinx US English model is not installed (scripts/install-deps)";
    ASSERT_NO_FATAL_FAILURE(useDesktop());
    if (IsSkipped())
        return;
    const std::string sentence = OnboardingCoordinator::practiceText;
    // A second of silence after the words: the microphone lags the speaker a little, and the
    // key goes up only when the player has finished.
    QTemporaryDir sounds;
    QString spoken = QString::fromStdString(sentence);
    spoken.replace(QChar(0x2019), QLatin1Char('\''));
    const QString words = sounds.path() + QStringLiteral("/words.wav");
    const QString take = sounds.path() + QStringLiteral("/take.wav");
    ASSERT_TRUE(runTool(QStringLiteral("flite"), {QStringLiteral("-voice"), QStringLiteral("slt"), QStringLiteral("-t"),
                                               spoken, QStringLiteral("-o"), words}));
    ASSERT_TRUE(runTool(QStringLiteral("sox"), {words, take, QStringLiteral("pad"), QStringLiteral("0"), QStringLiteral("1")}));

    const auto desktop = adjustServices;
    adjustServices = [desktop, engine](AppModelServices& services) {
        desktop(services);
        services.audioInput = std::make_shared<QtAudioInput>();
        services.recognizer = engine;
        services.speechSourceOverride = nullptr;
        services.clock = ContinuousClockSource::system();
        services.sleeps = SleepSource::system();
    };
    m().engines().selectSpeechModel("apple.speech-transcriber");
    m().start();
    dictating = true;
    settle();

    show(OnboardingStage::typing);
    auto* typing = page->findChild<PracticeEditor*>();
    ASSERT_TRUE(typing);
    typing->setFocus();
    ASSERT_TRUE(waitUntil([&] { return typing->hasFocus(); }));
    typing->insertPlainText(QString::fromStdString(sentence));
    wallClock->set(wallClock->now() + std::chrono::seconds(20));
    page->findChild<StepActions*>()->primaryButton()->click();
    ASSERT_EQ(m().onboarding().stage(), OnboardingStage::speaking);

    show(OnboardingStage::speaking);
    auto* speaking = page->findChild<PracticeEditor*>();
    ASSERT_TRUE(speaking);
    session->setFocusedField(PracticeField::speaking);
    ASSERT_TRUE(waitUntil([&] { return speaking->hasFocus(); }));
    user->key(XK_Control_R, true);
    ASSERT_TRUE(runUntilAnswered([&] { return isListening(); }))
        << m().dictation().state().displayText() << " / " << m().dictation().lastNotice().value_or("");
    QProcess player;
    player.start(QStringLiteral("paplay"), {take});
    ASSERT_TRUE(waitUntil([&] { return player.state() == QProcess::NotRunning; }, std::chrono::seconds(60)));
    user->key(XK_Control_R, false);
    QAbstractButton* next = buttonTitled(*page, QStringLiteral("See the comparison"));
    ASSERT_TRUE(next);
    ASSERT_TRUE(runUntilAnswered([&] { return next->isVisible() && next->isEnabled(); }, 120000))
        << session->practiceMessage().value_or(QString()).toStdString() << " / "
        << m().dictation().lastNotice().value_or("");
    next->click();
    ASSERT_EQ(m().onboarding().stage(), OnboardingStage::results);

    const auto comparison = m().onboarding().comparison();
    ASSERT_TRUE(comparison);
    std::cout << "PocketSphinx heard: " << m().onboarding().spokenText() << "\n";
    EXPECT_FALSE(m().onboarding().spokenText().empty());
    EXPECT_TRUE(std::isfinite(comparison->speechAccuracy));
    EXPECT_GT(comparison->speechAccuracy, 0.0);
    EXPECT_LE(comparison->speechAccuracy, 1.0);
    EXPECT_EQ(comparison->typedAccuracy, 1.0);

    show(OnboardingStage::results);
    const QString accuracy = QStringLiteral("Accuracy to prompt: typed 100%, spoken ") +
                             practice::percentText(comparison->speechAccuracy);
    EXPECT_TRUE(waitForNamed(*accessibility, accuracy.toStdString())) << accuracy.toStdString();
}

} // namespace
