/*
 * Checks how windows are fitted to screens, how the dashboard hides and saves its frame, and what
 * the quit, launch failure, update, consent and save dialogs say and answer. The fitting tests are
 * pure geometry. The dashboard and slow update tests run on virtual time, so a delay passes only
 * when the test advances it. Dialogs are either found among the top-level widgets or, for updates,
 * collected by a harness without being shown. expectProgramDialog() holds the rules the message
 * dialogs share, and several tests call it after checking their own wording.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <optional>

#include "app/AppModelFixture.h"
#include "support/FakeExternalBrowser.h"
#include "support/FakeUpdateFeed.h"
#include "ui/components/AlertDialog.h"
#include "ui/components/PageComponents.h"
#include "ui/shell/DashboardWindowController.h"
#include "ui/shell/QuitAlert.h"
#include "ui/shell/ScreenFitting.h"
#include "ui/shell/SystemDialogs.h"
#include "ui/shell/UpdateController.h"

using namespace tolvane;
using namespace tolvane::ui;
using namespace std::chrono_literals;

namespace {

// The visible dialog of type T that is on screen now, if any.
template <class T> T* shownDialog() {
    // Returns the first match, so a visible dialog of the same type left over from an earlier step
    // could be picked up instead of the new one. Hidden dialogs that still await deletion are
    // passed over.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<T*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Bridges a coroutine to a plain test: the optional stays empty until the task ends, which gives
// the test something to poll. The reference is written after the suspension, so the optional must
// outlive the task; callers declare it first.
template <class T> QCoro::Task<void> keepAnswer(QCoro::Task<T> task, std::optional<T>& answer) {
    answer.emplace(co_await std::move(task));
}

} // namespace

// ---- Fitting a window to the screens -------------------------------------------------------

struct FitCase {
    const char* name;
    QRect frame;
    // The order matters: the earlier screen wins a tie, and the first one is used when the window
    // is on none of them and there is no fallback.
    std::vector<QRect> screens;
    // Counts only when the window overlaps no screen; with an empty screen list it is ignored too.
    std::optional<QRect> fallback;
    QRect expected;
};

class FittedFrame : public ::testing::TestWithParam<FitCase> {};

TEST_P(FittedFrame, PlacesTheWindowInsideOneScreen) {
    const FitCase& c = GetParam();
    EXPECT_EQ(fittedFrame(c.frame, c.screens, c.fallback), c.expected) << c.name;
}

const QRect laptop(0, 25, 1440, 875);
const QRect left(0, 0, 1000, 800);
// Shares the edge at x = 1000 with the left screen without overlapping it, so a window across that
// line splits cleanly between the two.
const QRect right(1000, 0, 1000, 800);

// In the first case the bottom edge is at 100 + 400 = 500; keeping it with a height of 680 would
// put the top at -180, so the top stops at 25 + 12 = 37. In the equal overlap case the bottom is
// at 700 and 700 - 680 = 20 fits, while the width is cut to 1000 - 24 = 976. In the fallback case
// the window is pulled back until its bottom is 12 above the screen's: 800 - 12 - 700 = 88.
INSTANTIATE_TEST_SUITE_P(
    Cases, FittedFrame,
    ::testing::Values(
        // Enlarged to 980 by 680, 12 inside the visible frame; the bottom edge is kept until the
        // top would leave the screen.
        FitCase{"small window grows", QRect(100, 100, 600, 400), {laptop}, laptop, QRect(100, 37, 980, 680)},
        // Narrower than the preferred minimum: the screen less 2 × 12.
        FitCase{"narrow screen",
                QRect(0, 0, 1240, 780),
                {QRect(0, 0, 900, 700)},
                std::nullopt,
                QRect(12, 12, 876, 676)},
        FitCase{"equal overlap takes the earlier screen",
                QRect(500, 100, 1000, 600),
                {left, right},
                right,
                QRect(12, 20, 976, 680)},
        FitCase{"off every screen goes to the fallback",
                QRect(5000, 5000, 1000, 700),
                {left, right},
                right,
                QRect(1012, 88, 976, 700)},
        FitCase{"off every screen without fallback goes to the first",
                QRect(-3000, -3000, 1000, 700),
                {left, right},
                std::nullopt,
                QRect(12, 12, 976, 700)},
        FitCase{"a fitting window stays",
                QRect(100, 100, 1200, 700),
                {QRect(0, 0, 1920, 1080)},
                std::nullopt,
                QRect(100, 100, 1200, 700)},
        FitCase{"larger than the screen shrinks",
                QRect(-50, -50, 3000, 2000),
                {QRect(0, 0, 1920, 1080)},
                std::nullopt,
                QRect(12, 12, 1896, 1056)},
        FitCase{
            "no screen leaves it alone", QRect(5, 6, 70, 80), {}, QRect(0, 0, 10, 10), QRect(5, 6, 70, 80)}));

TEST(BestVisibleFrame, PrefersTheLargestOverlapAndTheEarlierOnATie) {
    // The window spans x from 900 to 1300: 100 wide on the left screen and 300 on the right, so
    // the right one wins although it is listed second.
    EXPECT_EQ(bestVisibleFrame(QRect(900, 0, 400, 300), {left, right}, std::nullopt), right);
    // Here both overlaps are 100 by 300. The fallback names the right screen, yet the tie goes to
    // the left one, which shows that the fallback does not settle ties.
    EXPECT_EQ(bestVisibleFrame(QRect(900, 0, 200, 300), {left, right}, right), left);
    EXPECT_EQ(bestVisibleFrame(QRect(0, 0, 10, 10), {}, left), std::nullopt);
}

// ---- The dashboard window -------------------------------------------------------------------

class DashboardWindow : public tolvane::testing::AppModelFixture {
protected:
    std::unique_ptr<DashboardWindowController> window() {
        // Passing the fixture's sleep source puts the delayed saving of the frame on virtual time,
        // so tests can step to just before and just after a write.
        return std::make_unique<DashboardWindowController>(m(), std::make_unique<QWidget>(), time.sleeps);
    }
    // The frame as written in the preferences file; none when the key is absent.
    std::optional<QJsonArray> savedFrame() const {
        QFile file(preferencesPath);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QJsonObject all = QJsonDocument::fromJson(file.readAll()).object();
        if (!all.contains(QStringLiteral("Wendral.dashboard")))
            return std::nullopt;
        // A value that is not an array comes back as an empty array, not as none, so a key holding
        // the wrong type can still be told from a missing key.
        return all.value(QStringLiteral("Wendral.dashboard")).toArray();
    }
    static QRect visibleFrame() { return QGuiApplication::primaryScreen()->availableGeometry(); }
};

TEST_F(DashboardWindow, ClosingHidesItWithoutQuitting) {
    auto controller = window();
    // Qt quits an application by default when this signal fires, so a count of zero after the
    // close is the evidence that hiding the dashboard does not end the program.
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    controller->present();
    ASSERT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(controller->window()->windowTitle(), QStringLiteral("Tolvane"));

    controller->window()->close();
    settle();
    // The same window must survive its close, because present() is expected to bring it back
    // below.
    ASSERT_NE(controller->window(), nullptr);
    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_EQ(lastClosed.count(), 0);

    controller->present();
    EXPECT_TRUE(controller->window()->isVisible());
}

TEST_F(DashboardWindow, AMoveIsWrittenOnceTheWindowStaysPut) {
    auto controller = window();
    controller->present();
    // Lets a save caused by showing the window run out first, so that the writes seen later come
    // from the moves alone.
    time.advance(DashboardWindowController::frameSaveDelay + 10ms);
    QWidget& shown = *controller->window();
    // The margin of 12 on each side is the one the fitting cases above expect.
    const QRect inside = visibleFrame().adjusted(12, 12, -12, -12);
    ASSERT_TRUE(inside.contains(shown.frameGeometry())) << "fitted to the screen when shown";

    shown.move(inside.topLeft() + QPoint(3, 2));
    time.advance(DashboardWindowController::frameSaveDelay / 2);
    shown.move(inside.topLeft() + QPoint(5, 4));
    // A full delay has now passed since the first move but only half of one since the second. If a
    // move did not restart the wait, the frame would already be written here.
    time.advance(DashboardWindowController::frameSaveDelay / 2);
    // Only the final position is ruled out: the file may hold no frame at all or an earlier one.
    EXPECT_NE(savedFrame(), (QJsonArray{inside.x() + 5, inside.y() + 4, shown.width(), shown.height()}))
        << "still moving: not written yet";
    time.advance(DashboardWindowController::frameSaveDelay);
    EXPECT_EQ(savedFrame(), (QJsonArray{inside.x() + 5, inside.y() + 4, shown.width(), shown.height()}));
}

TEST_F(DashboardWindow, ASavedFrameOffEveryScreenOrUnreadableOpensInsideTheScreen) {
    // In turn: a well-formed frame far off the screen, a negative width, a string instead of an
    // array, and an array with too few numbers. Each must end in a usable window rather than a
    // failed start.
    for (const char* stored :
         {R"({"Wendral.dashboard": [5000, 4000, 900, 700]})", R"({"Wendral.dashboard": [10, 10, -5, 700]})",
          R"({"Wendral.dashboard": "100 100 900 700"})", R"({"Wendral.dashboard": [1, 2]})"}) {
        destroy();
        // The file is replaced before window() builds the controller, so each round opens from its
        // own stored value and not from what the previous round left.
        storePreferences(stored);
        auto controller = window();
        controller->present();
        const QRect inside = visibleFrame().adjusted(12, 12, -12, -12);
        EXPECT_TRUE(inside.contains(controller->window()->frameGeometry())) << stored;
    }
}

// ---- The quit alert -------------------------------------------------------------------------

// The program's own dialogs: a headline over the message, safe answers first, exactly one
// default (`defaultName`, the safe answer unless going ahead is harmless), a destructive button
// never the default, in the design tokens.
void expectProgramDialog(const MessageDialog& dialog, const QString& safe, QString defaultName = {}) {
    // Consent and some update dialogs pass their own default, because there the button that goes
    // ahead is the one that answers Return.
    if (defaultName.isEmpty())
        defaultName = safe;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Tolvane"));
    const auto labels = dialog.findChildren<TokenLabel*>();
    // A fatal assertion in a helper returns from the helper only; the calling test is marked as
    // failed but carries on.
    ASSERT_GE(labels.size(), 1);
    // findChildren() lists children in the order they were added, so this also fixes the headline
    // as the first label, and the buttons below are checked for order in the same way.
    EXPECT_EQ(labels.front()->text(), dialog.headline());
    if (labels.size() > 1) {
        EXPECT_GT(labels[0]->font().pixelSize(), labels[1]->font().pixelSize()) << "the headline stands out";
        EXPECT_GT(labels[0]->font().weight(), labels[1]->font().weight());
    }
    const auto buttons = dialog.findChildren<StyledButton*>();
    ASSERT_FALSE(buttons.isEmpty());
    EXPECT_EQ(buttons.front()->objectName(), safe) << "the safe answer comes first";
    for (const StyledButton* button : buttons) {
        // Compares both ways: the named button has to be the default, and every other button must
        // not be.
        EXPECT_EQ(button->isDefault(), button->objectName() == defaultName) << button->objectName().toStdString();
        if (button->kind() == ButtonKind::destructive) {
            EXPECT_FALSE(button->isDefault());
        }
        EXPECT_FALSE(button->text().contains(QStringLiteral("://")));
    }
    EXPECT_FALSE(dialog.message().contains(QStringLiteral("://"))) << "no raw address";
    EXPECT_GE(dialog.sizeHint().width(), 400);
}

TEST(QuitAlert, SaysWhyAndKeepsTolvaneOpenByDefault) {
    const auto alert = makeQuitAlert(nullptr, "2 dictations and the audio of one recording");
    EXPECT_EQ(alert->headline(), QStringLiteral("Tolvane can\u2019t safely quit yet"));
    EXPECT_EQ(alert->message(),
              QStringLiteral("Tolvane still holds 2 dictations and the audio of one recording only in memory "
                             "because encrypted recovery storage is unavailable. Keep Tolvane open so it can "
                             "retry, or discard what it holds and quit. Any transcript text already saved in "
                             "History will remain."));
    StyledButton* keep = alert->button(QStringLiteral("keepOpen"));
    StyledButton* discard = alert->button(QStringLiteral("discardAndQuit"));
    ASSERT_TRUE(keep && discard);
    EXPECT_EQ(keep->text(), QStringLiteral("Keep Tolvane open"));
    EXPECT_EQ(discard->text(), QStringLiteral("Discard audio and quit"));
    EXPECT_EQ(discard->kind(), ButtonKind::destructive);
    EXPECT_TRUE(keep->isDefault());
    expectProgramDialog(*alert, QStringLiteral("keepOpen"));
}

TEST(LaunchFailure, SaysWhyAndOffersQuit) {
    const auto failure = makeLaunchFailure(QStringLiteral("Local storage could not open."));
    EXPECT_EQ(failure->headline(), QStringLiteral("Tolvane couldn\u2019t start"));
    EXPECT_EQ(failure->message(), QStringLiteral("Local storage could not open."));
    ASSERT_NE(failure->button(QStringLiteral("quit")), nullptr);
    expectProgramDialog(*failure, QStringLiteral("quit"));
}

// The alert asks without holding the loop, names what waits, answers true only for discard, and
// closed for the user (its cause gone) reports no answer.
TEST(QuitAlert, AnswersTrueOnlyForDiscardAndClosesUnansweredWhenToldTo) {
    // A null button stands for the program closing the alert itself, and an empty answer for the
    // callback not having been called.
    struct Choice {
        const char* button;
        std::optional<bool> answer;
    };
    for (const Choice choice : {Choice{"discardAndQuit", true}, Choice{"keepOpen", false},
                                Choice{"escape", false}, Choice{nullptr, std::nullopt}}) {
        const char* what = choice.button ? choice.button : "closed by the program";
        std::optional<bool> answered;
        // Returns while the alert is still open and hands back a function that closes it. The
        // callback writes to a local of this round, so the alert must be finished before the round
        // ends.
        const auto close = askDiscardOnQuit(nullptr, "2 dictations", [&](bool discard) { answered = discard; });
        QCoreApplication::processEvents();
        MessageDialog* alert = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<MessageDialog*>(widget); found && found->isVisible())
                alert = found;
        ASSERT_NE(alert, nullptr) << what;
        EXPECT_TRUE(alert->message().contains(QStringLiteral("2 dictations"))) << what;
        if (!choice.button)
            close();
        else if (QLatin1String(choice.button) == QLatin1String("escape"))
            QTest::keyClick(alert, Qt::Key_Escape);
        else
            alert->button(QLatin1String(choice.button))->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(answered, choice.answer) << what;
        // Closing after the answer changes nothing.
        close();
        // processEvents() does not carry out deleteLater() requests when no event loop is running,
        // so they are delivered here by hand and one round's alert does not linger into the next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// ---- The update controller ------------------------------------------------------------------

namespace {

// A feed whose check takes a second of virtual time.
class SlowFeed final : public UpdateFeed {
public:
    explicit SlowFeed(std::shared_ptr<ManualSleepSource> sleeps) : sleeps_(std::move(sleeps)) {}
    UpdateCheckResult result;
    int checks = 0;
    Capability probe() override { return Capability::yes(); }
    QCoro::Task<UpdateCheckResult> check(std::stop_token stop) override {
        // Counted before the wait, so a second check that was wrongly started would show up even
        // if it had not finished.
        ++checks;
        // The wait uses the test's own clock: the check stays open until the test advances time by
        // a second, and result is read only after that.
        co_await sleeps_->sleepFor(1s, stop);
        co_return result;
    }

private:
    std::shared_ptr<ManualSleepSource> sleeps_;
};

// Collects the dialogs the controller wants to present, and owns them. They are not put on screen,
// so a test that depends on visibility has to call show() itself. The callback holds a pointer to
// the harness, so the harness must stay in place and outlive the controller; tests declare it
// first.
struct UpdateHarness {
    std::shared_ptr<tolvane::testing::FakeExternalBrowser> browser =
        std::make_shared<tolvane::testing::FakeExternalBrowser>();
    std::vector<std::unique_ptr<MessageDialog>> shown;
    std::unique_ptr<UpdateController> make(std::shared_ptr<UpdateFeed> feed) {
        return std::make_unique<UpdateController>(
            UpdateController::Options{std::move(feed), browser, [this](std::unique_ptr<MessageDialog> dialog) {
                                          shown.push_back(std::move(dialog));
                                      }});
    }
};

UpdateCheckResult resultOf(UpdateCheckResult::Outcome outcome, std::string message,
                           std::optional<std::string> url = std::nullopt) {
    UpdateCheckResult result;
    result.outcome = outcome;
    result.message = std::move(message);
    result.downloadURL = std::move(url);
    return result;
}

} // namespace

TEST(UpdateController, WithoutAFeedConfiguredNothingIsChecked) {
    UpdateHarness harness;
    auto feed = std::make_shared<tolvane::testing::FakeUpdateFeed>();
    feed->capability = Capability::no("No update feed is configured for this build.");
    auto updates = harness.make(feed);
    EXPECT_FALSE(updates->isConfigured());
    EXPECT_FALSE(updates->canCheckForUpdates());
    // Called although canCheckForUpdates() is false, to show that the controller itself refuses
    // and does not rely on its caller to look first.
    updates->checkForUpdates();
    tolvane::testing::VirtualTime::settle();
    EXPECT_EQ(feed->checks, 0);
    EXPECT_TRUE(harness.shown.empty());
}

TEST(UpdateController, OneCheckAtATime) {
    tolvane::testing::VirtualTime time;
    UpdateHarness harness;
    auto feed = std::make_shared<SlowFeed>(time.sleeps);
    feed->result = resultOf(UpdateCheckResult::Outcome::upToDate, "Tolvane 1.2.0 is the newest version.");
    auto updates = harness.make(feed);
    QSignalSpy changes(updates.get(), &UpdateController::checkingChanged);
    ASSERT_TRUE(updates->canCheckForUpdates());

    updates->checkForUpdates();
    EXPECT_FALSE(updates->canCheckForUpdates());
    // Falls inside the first check, which still has its whole second to run. It must be dropped,
    // not queued: the feed is asked once and one dialog appears.
    updates->checkForUpdates();
    time.advance(1s + 10ms);

    EXPECT_EQ(feed->checks, 1);
    ASSERT_EQ(harness.shown.size(), 1u);
    EXPECT_EQ(harness.shown[0]->message(), QStringLiteral("Tolvane 1.2.0 is the newest version."));
    EXPECT_TRUE(updates->canCheckForUpdates());
    // One change when the check starts and one when it ends; the ignored second call adds none.
    EXPECT_EQ(changes.count(), 2);
}

TEST(UpdateController, ADestroyedControllerShowsNothingWhenItsCheckEnds) {
    tolvane::testing::VirtualTime time;
    UpdateHarness harness;
    auto feed = std::make_shared<SlowFeed>(time.sleeps);
    auto updates = harness.make(feed);
    updates->checkForUpdates();
    // The feed is still asleep at this point. Advancing two seconds goes past the end of its
    // one-second check, so a result arriving for the destroyed controller would be caught by the
    // empty list.
    updates.reset();
    time.advance(2s);
    EXPECT_TRUE(harness.shown.empty());
}

struct OutcomeCase {
    const char* name;
    UpdateCheckResult result;
    QString headline;
    // The address the Download button opens; none when no button is offered.
    std::optional<QUrl> opens;
    // The buttons, safe answer first.
    std::vector<QString> buttons;
};

class UpdateOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(UpdateOutcome, IsReportedInItsDialog) {
    const OutcomeCase& c = GetParam();
    UpdateHarness harness;
    auto feed = std::make_shared<tolvane::testing::FakeUpdateFeed>();
    feed->result = c.result;
    auto updates = harness.make(feed);
    updates->checkForUpdates();
    tolvane::testing::VirtualTime::settle();
    ASSERT_EQ(harness.shown.size(), 1u);
    // Refers to the dialog itself and not to the slot in the vector, so it stays valid when a
    // retry adds a second dialog and the vector reallocates.
    MessageDialog& dialog = *harness.shown[0];
    EXPECT_EQ(dialog.headline(), c.headline);
    EXPECT_EQ(dialog.message(), QString::fromStdString(c.result.message));
    std::vector<QString> names;
    for (const StyledButton* button : dialog.findChildren<StyledButton*>())
        names.push_back(button->objectName());
    EXPECT_EQ(names, c.buttons);
    // The last button is the one expected to be the default. With only a close button it is also
    // the safe one, as in the up-to-date case; with close and tryAgain it is tryAgain.
    const QString goesAhead = c.buttons.back();
    expectProgramDialog(dialog, QStringLiteral("close"), goesAhead);
    if (StyledButton* download = dialog.button(QStringLiteral("download"))) {
        // A download button without an expected address is a failure, which is how the case with a
        // plain http address would be caught if it offered one.
        ASSERT_TRUE(c.opens);
        EXPECT_EQ(download->text(), QStringLiteral("Download"));
        download->click();
        EXPECT_EQ(harness.browser->opened, std::vector<QUrl>{*c.opens});
        EXPECT_EQ(dialog.chosen(), QString()) << "closed as accepted";
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    if (StyledButton* again = dialog.button(QStringLiteral("tryAgain"))) {
        EXPECT_EQ(again->text(), QStringLiteral("Try again"));
        again->click();
        // Settling on both sides of the event processing lets the retry finish whether it
        // continues through the coroutine, the Qt event queue or one after the other.
        tolvane::testing::VirtualTime::settle();
        QCoreApplication::processEvents();
        tolvane::testing::VirtualTime::settle();
        EXPECT_EQ(feed->checks, 2);
        EXPECT_EQ(harness.shown.size(), 2u) << "the second check reports in its own dialog";
    }
}

// The case without https reports the same headline and message as the newer one, but its address
// must not be offered: the names are just close, and close is then both the safe answer and the
// default.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, UpdateOutcome,
    ::testing::Values(
        OutcomeCase{"up to date",
                    resultOf(UpdateCheckResult::Outcome::upToDate, "Tolvane 1.2.0 is up to date."),
                    QStringLiteral("You\u2019re up to date"), std::nullopt, {QStringLiteral("close")}},
        OutcomeCase{"newer",
                    resultOf(UpdateCheckResult::Outcome::updateAvailable, "Tolvane 1.3.0 is available.",
                             "https://tolvane.example/download"),
                    QStringLiteral("A new version of Tolvane is available"), QUrl("https://tolvane.example/download"),
                    {QStringLiteral("close"), QStringLiteral("download")}},
        OutcomeCase{"newer without https",
                    resultOf(UpdateCheckResult::Outcome::updateAvailable, "Tolvane 1.3.0 is available.",
                             "http://tolvane.example/download"),
                    QStringLiteral("A new version of Tolvane is available"), std::nullopt, {QStringLiteral("close")}},
        OutcomeCase{"failed",
                    resultOf(UpdateCheckResult::Outcome::failed, "The update feed could not be reached."),
                    QStringLiteral("Tolvane couldn\u2019t check for updates"), std::nullopt,
                    {QStringLiteral("close"), QStringLiteral("tryAgain")}}));

TEST(UpdateController, ADownloadPageNoBrowserOpensIsShownInTheDialog) {
    UpdateHarness harness;
    // Makes the browser refuse the address, so the dialog has to fall back on showing it in its
    // own text.
    harness.browser->accepts = false;
    auto feed = std::make_shared<tolvane::testing::FakeUpdateFeed>();
    feed->result = resultOf(UpdateCheckResult::Outcome::updateAvailable, "Tolvane 1.3.0 is available.",
                            "https://tolvane.example/download");
    auto updates = harness.make(feed);
    updates->checkForUpdates();
    tolvane::testing::VirtualTime::settle();
    ASSERT_EQ(harness.shown.size(), 1u);
    MessageDialog& dialog = *harness.shown[0];
    // The harness only stores the dialog. Without this call it would be invisible from the start
    // and the check below could not tell whether the click had closed it.
    dialog.show();
    dialog.button(QStringLiteral("download"))->click();
    EXPECT_TRUE(dialog.isVisible()) << "the dialog stays with the address";
    EXPECT_TRUE(dialog.message().contains(QStringLiteral("https://tolvane.example/download")));
    dialog.close();
}

// ---- The system dialogs ---------------------------------------------------------------------

TEST(ConsentQuestion, AnswersWhatTheUserChose) {
    struct Choice {
        const char* button;
        bool allowed;
        // The unknown key means that no key is pressed. A choice with neither button nor key
        // closes the window, which has to count as declining.
        Qt::Key key = Qt::Key_unknown;
    };
    DialogConsentPrompt prompt;
    // The primary look and the keyboard agree: Return and Space allow, Escape declines.
    for (const Choice choice : {Choice{"allow", true}, Choice{"decline", false}, Choice{nullptr, false},
                                Choice{nullptr, true, Qt::Key_Return}, Choice{nullptr, true, Qt::Key_Space},
                                Choice{nullptr, false, Qt::Key_Escape}}) {
        std::optional<bool> answer;
        // The task runs up to its first suspension as soon as it is called, so the question is
        // already on screen in the next statement. Keeping the task in a variable holds it until
        // the answer arrives.
        auto running = keepAnswer(prompt.askSpeechRecognitionConsent(), answer);
        MessageDialog* question = shownDialog<MessageDialog>();
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->headline(), QStringLiteral("Allow Tolvane to recognize your speech on this computer?"));
        EXPECT_TRUE(question->message().contains(QStringLiteral("audio stays on this computer")));
        // Declining is the safe answer and comes first, while allowing is the default, so the two
        // names differ here.
        expectProgramDialog(*question, QStringLiteral("decline"), QStringLiteral("allow"));
        EXPECT_EQ(question->button(QStringLiteral("allow"))->kind(), ButtonKind::signal);
        if (choice.button) {
            question->button(QLatin1String(choice.button))->click();
        } else if (choice.key != Qt::Key_unknown) {
            // Key events go to the widget with the focus, which may be set only after the window
            // is activated. Return triggers the default button but Space presses the focused one,
            // so the two keys together prove that both are the allow button.
            ASSERT_TRUE(QTest::qWaitFor([&] { return question->focusWidget() != nullptr; }, 5000));
            QTest::keyClick(question->focusWidget(), choice.key);
        } else {
            question->close();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
        EXPECT_EQ(*answer, choice.allowed)
            << (choice.button ? choice.button : "closed") << " key " << choice.key;
    }
}

TEST(SaveFileDialog, SuggestsTheNameAndAnswersThePathOrNone) {
    QTemporaryDir folder;
    DialogSaveFileChooser chooser;
    for (const bool accept : {true, false}) {
        // Two layers: the outer optional says whether the dialog has answered, the inner one
        // whether a path was chosen. A cancelled dialog therefore gives a value that holds none,
        // which a single optional could not tell from still waiting.
        std::optional<std::optional<std::filesystem::path>> answer;
        auto running =
            keepAnswer(chooser.chooseSavePath({"Tolvane-account-export.json", "application/json"}), answer);
        auto* dialog = shownDialog<QFileDialog>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        ASSERT_FALSE(dialog->selectedFiles().isEmpty());
        EXPECT_TRUE(dialog->selectedFiles().front().endsWith(QStringLiteral("/Tolvane-account-export.json")));
        EXPECT_TRUE(dialog->selectedNameFilter().contains(QStringLiteral("*.json")));
        const QString target = folder.filePath(QStringLiteral("export.json"));
        if (accept) {
            // Points the dialog at the temporary folder, so the chosen path does not depend on
            // where the dialog opened.
            dialog->setDirectory(folder.path());
            dialog->selectFile(target);
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object, as a slot.
            QMetaObject::invokeMethod(dialog, "accept");
        } else {
            dialog->reject();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
        if (accept)
            EXPECT_EQ(*answer, std::filesystem::path(target.toStdString()));
        else
            EXPECT_EQ(*answer, std::nullopt);
    }
}
