#pragma once

#include <memory>

#include "dictation/TakeReach.h"
#include "model/DictationResult.h"

namespace tolvane {

class Take;

// A take's first row on its way into History: stored at once, or held in memory while the keyring
// or the database cannot take it yet, the user told so. A small value, handed to the steps that
// write a row: it holds the ports a row reaches (History, the rows held for a retry, the notice)
// weakly, and nothing else of the program. Main thread only.
class TakeKeeping {
public:
    using Reach = TakeReach<TakeHistoryPort, TakeRecoveryPort, TakeNoticePort>;

    // From the program's host, or a wider reach: implicit, as a step hands on its own.
    template <class Host>
    TakeKeeping(const Host& host) requires std::constructible_from<Reach, const Host&> : reach_(host) {}

    // Stores `take`'s first row `row`: false when it waits in memory (the user told so); any
    // other refusal is thrown, and so is a cancellation once the program has gone.
    bool storeFirstRecord(const Take& take, const DictationResult& row) const;

private:
    Reach reach_;
};

} // namespace tolvane
