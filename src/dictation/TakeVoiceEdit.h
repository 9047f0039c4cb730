#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "context/SelectedTextSnapshot.h"
#include "dictation/TakeKeeping.h"
#include "dictation/TakePolish.h"
#include "model/CleanupRequest.h"
#include "model/DictionaryRule.h"

namespace tolvane {

class Take;

// A take that was a voice edit of a selection: the cleanup engine rewrites the selection as the
// take asks, the validator judges the rewrite, and it replaces the selection; the row keeps the
// original. A small value: the polish road's ports and the keeping its row goes through. Each wait
// holds its own copy and the take, never the program. Main thread only.
class TakeVoiceEdit {
public:
    TakeVoiceEdit(TakePolish::Reach reach, TakeKeeping keeping)
        : reach_(std::move(reach)), keeping_(keeping) {}

    // `take` was a voice edit of `selection`: the engine rewrites it as `transcript` asks.
    QCoro::Task<void> edit(std::shared_ptr<Take> take, std::string transcript, SelectedTextSnapshot selection,
                           std::vector<DictionaryRule> dictionaryRules, std::stop_token token) const {
        return run(*this, std::move(take), std::move(transcript), std::move(selection),
                   std::move(dictionaryRules), token);
    }

private:
    static QCoro::Task<void> run(TakeVoiceEdit self, std::shared_ptr<Take> session, std::string transcript,
                                 SelectedTextSnapshot selection, std::vector<DictionaryRule> dictionaryRules,
                                 std::stop_token token);
    // The edit could not be made (`outcome`, told as `message`): the selection stays, and the row
    // keeps it.
    static QCoro::Task<void> recordFailed(TakeVoiceEdit self, std::shared_ptr<Take> session,
                                          std::string selectedText, CleanupOutcome outcome,
                                          std::string message, std::stop_token token);

    TakePolish::Reach reach_;
    TakeKeeping keeping_;
};

} // namespace tolvane
