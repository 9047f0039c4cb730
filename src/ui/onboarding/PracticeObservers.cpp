#include "ui/onboarding/PracticeObservers.h"

#include "app/AppModel.h"
#include "app/OnboardingCoordinator.h"
#include "dictation/DictationController.h"
#include "ui/onboarding/OnboardingSession.h"
#include "ui/onboarding/PracticeTexts.h"

namespace tolvane::ui {

namespace {

std::optional<Uuid> newestHistoryID(const AppModel& model) {
    if (model.localData().history().empty())
        return std::nullopt;
    return model.localData().history().front().id;
}

} // namespace

PracticeObservers::PracticeObservers(OnboardingSession& session, QObject* parent)
    : QObject(parent), session_(session), newestID_(newestHistoryID(session.model())) {
    AppModel& model = session_.model();
    // Direct, so each state the controller passes through is seen in order.
    connect(
        &model.dictation(), &DictationController::changed, this,
        [this](DictationController::Field field) {
            if (field != DictationController::Field::state)
                return;
            const DictationState& state = session_.model().dictation().state();
            trackShortcutPractice(session_, state);
            // A take that saved its early text while it still finished was left for now; its
            // end is the moment to compare, once this change has reached everyone else.
            const bool under = practice::isInProgress(state);
            if (takeUnderWay_ && !under)
                QMetaObject::invokeMethod(
                    this, [this] { evaluateSpeechPractice(session_); }, Qt::QueuedConnection);
            takeUnderWay_ = under;
        },
        Qt::DirectConnection);
    // A take finishing in the background ends with its revised record: the comparison is
    // taken again from that, the version History keeps. Quietly: a take that is not this
    // round's is no news here.
    connect(&model.dictation(), &DictationController::changed, this, [this](DictationController::Field field) {
        if (field != DictationController::Field::postprocessingTasks || newestTakeStillFinishing(session_))
            return;
        const DictationController& dictation = session_.model().dictation();
        if (!dictation.lastResult() || practice::isInProgress(dictation.state()))
            return;
        const DictationResult take = *dictation.lastResult();
        session_.model().onboarding().makeComparison(take);
    });
    connect(&model, &AppModel::changed, this, [this](AppModel::Field field) {
        if (field == AppModel::Field::history)
            historyChanged();
    });
}

void PracticeObservers::historyChanged() {
    std::optional<Uuid> newest = newestHistoryID(session_.model());
    if (newest == newestID_)
        return;
    newestID_ = newest;
    evaluateSpeechPractice(session_);
}

void trackShortcutPractice(OnboardingSession& session, const DictationState& state) {
    if (session.model().onboarding().stage() != OnboardingStage::shortcutPractice)
        return;
    if (practice::isPressed(state))
        session.setShortcutPressObserved(true);
    else if (session.shortcutPressObserved())
        session.setShortcutReleaseObserved(true);
}

bool newestTakeStillFinishing(const OnboardingSession& session) {
    const DictationController& dictation = session.model().dictation();
    const std::optional<DictationResult>& last = dictation.lastResult();
    return last && dictation.polish().postprocessingTasks().contains(last->id);
}

void evaluateSpeechPractice(OnboardingSession& session) {
    AppModel& model = session.model();
    if (model.onboarding().stage() != OnboardingStage::speaking)
        return;
    const DictationController& dictation = model.dictation();
    // A take still finishing has not written its final text: comparing now would show one text
    // on the results and leave another in History, and pull the field from under its insertion.
    if (practice::isInProgress(dictation.state()) || newestTakeStillFinishing(session))
        return;
    const auto& history = model.localData().history();
    // The controller's record of the last take is what History holds once it catches up; it
    // is newer than History's copy while History's refresh is on its way.
    const std::optional<DictationResult>& last = dictation.lastResult();
    const bool lastIsNewest = last && (history.empty() || last->createdAt >= history.front().createdAt);
    if (history.empty() && !lastIsNewest) {
        session.announcePracticeMessage(practice::speechPracticeHint(true, false, {}));
        return;
    }
    // A copy: taking the comparison moves the stage, and the screen may rebuild in reply.
    const DictationResult newest = lastIsNewest ? *last : history.front();
    if (model.onboarding().makeComparison(newest))
        return;
    session.announcePracticeMessage(practice::speechPracticeHint(
        false, practice::isInProgress(model.dictation().state()), newest.rawText));
}

} // namespace tolvane::ui
