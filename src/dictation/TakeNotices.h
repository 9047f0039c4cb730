#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <QString>

#include "context/InsertionRecords.h"
#include "dictation/TakeWait.h"

namespace tolvane {

// What the user is told of takes: the notice the menu keeps, the sentence the pill says as a
// take ends (and where the dashboard shows it), and where takes wait when that is worth
// knowing. The one road by which a take's ending is told. Owned by the controller, whose
// observers follow what changes here and whose signals carry what the pill says. Main thread only.
class TakeNotices final {
public:
    enum class Change { lastNotice, takesNotSafe };
    // What the pill is told to say: a text that reached the field unseen, a text that did not
    // reach it, or where takes wait.
    enum class Said { insertionNoted, takeNotInserted, takesNotSafeNoted };
    struct Ties {
        std::function<void(Change)> changed;
        std::function<void(Said, const QString&)> say;
        // Which engine wrote the live take's words, as a clause to what the pill says of it;
        // empty when there is nothing to add or no live take.
        std::function<std::string(const std::string& said)> liveTakeFallback;
        // A take is live (at work, or identified): a finishing take's ending leaves the pill to it.
        std::function<bool()> takeLive;
        std::function<std::filesystem::path()> databasePath;
    };

    // A take not pasted because the user's copy could not be set aside: the pill's sentence, and
    // the outcome line's reason.
    static constexpr std::string_view copyNotSetAsideNotice =
        "Your copy was too large to set aside. Your text is saved in History.";
    static constexpr std::string_view copyNotSetAsideReason =
        "failed: the user's copy was too large to set aside";
    // Where no key of the target pastes what we left, or nothing was left: the one advice the
    // pill and the dashboard both give.
    static constexpr std::string_view noPasteHereAdvice = "Couldn’t paste here. Copy your text from History.";
    // What the pill says of a take left on the clipboard; a later paste of it there replaces it.
    static constexpr std::string_view onClipboardNotice = "Couldn’t type here. The text is on your clipboard.";

    explicit TakeNotices(Ties ties) : ties_(std::move(ties)) {}

    const std::optional<std::string>& lastNotice() const { return lastNotice_; }
    void setLastNotice(std::optional<std::string> value);
    const std::optional<std::string>& takesNotSafe() const { return takesNotSafe_; }
    void clearTakesNotSafe();

    // The notice an insertion that did not reach the field as typed text leaves; none otherwise.
    // A take finishing beside a live one (`besideLiveTake`) leaves the pill to that one.
    void showInsertionOutcomeNotice(InsertionOutcome outcome, bool besideLiveTake = false,
                                    ClipboardAdvice advice = ClipboardAdvice::pasteWithControlV);
    // Sets the notice and says it in the pill. The pill says `inPill` where it differs, as a
    // step for the user to take.
    void noteTakeEnding(const std::string& sentence, bool textInField, const std::string& inPill = {});
    // The same for a take that finished beside the next one: while that one is live, its pill
    // stays its own and the menu keeps the sentence.
    void noteFinishingTakeEnding(const std::string& sentence, bool textInField,
                                 const std::string& inPill = {});
    // Where takes wait when it is not the plain case: the pill says it once per run for each
    // kind, the dashboard keeps what lasts (TakeWait.h).
    void noteWhereTakesWait(const TakeWait& wait);
    // The database refused a take's row as damaged (`refusal`, what it said): no retry mends the
    // file, so what the user can do is said once a session, later takes only that History did
    // not keep them.
    void noteHistoryDamaged(const std::string& refusal, bool textInField);

private:
    const Ties ties_;
    std::optional<std::string> lastNotice_;
    std::optional<std::string> takesNotSafe_;
    // The kinds of TakeWait the pill has said this run.
    std::set<TakeWait::Kind> takeWaitsTold_;
    // What a damaged database file asks of the user has been said in this session.
    bool damageTold_ = false;
};

} // namespace tolvane
