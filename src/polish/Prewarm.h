#pragma once

namespace tolvane::polish {

// Builds every process-wide table and pattern of the rule engine and the output validator, which
// are otherwise built by the first dictation (the better part of a second, between key release
// and insertion). Safe to call from any thread, at any time, any number of times; start-up calls
// it once on a worker thread.
void prewarm();

} // namespace tolvane::polish
