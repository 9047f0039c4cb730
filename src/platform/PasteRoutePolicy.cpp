#include "platform/PasteRoutePolicy.h"

#include <algorithm>

namespace tolvane {

namespace {

// Once the field shows the paste, the paste is over; a moment for the application.
constexpr std::chrono::milliseconds kSeenGrace{80};
// A program that read its paste and whose window the user left: time for a second read it
// makes as the same paste (a helper, a retry), then its paste is over.
constexpr std::chrono::seconds kLeftAfterRead{3};
// Where every reader is served our text, a paste's program has pasted this long after the first
// read of it (a program reads a paste at once, some in several types); the user's copy goes back
// for every reader then, whoever else keeps reading meanwhile.
constexpr std::chrono::milliseconds kSharedReadsEnd{1000};
// Where the user's input ends such a paste, a user who does nothing after it still gets their
// copy back for every reader: by then the slowest program has long read its paste, and a
// clipboard manager's read at once has not cut a slow one short.
constexpr std::chrono::seconds kSharedReadsUnusedEnd{5};

} // namespace

PasteRoutePolicy::PasteRoutePolicy(std::shared_ptr<ContinuousClockSource> clock) : clock_(std::move(clock)) {}

bool PasteRoutePolicy::endsARoute(UserInput input) {
    // A modifier alone (the dictation key of the next take) and the wheel change nothing yet.
    return input != UserInput::modifier && input != UserInput::wheel;
}

void PasteRoutePolicy::open(PasteSelection selection, std::uint64_t program, std::uint64_t stamp) {
    // A new paste, not read yet; a helper started since the first one still counts from it.
    auto& route = open_[{selection, program}];
    route.read = false;
    if (route.stamp == 0)
        route.stamp = stamp;
}

void PasteRoutePolicy::noteRead(PasteSelection selection, std::uint64_t program) {
    const auto found = open_.find({selection, program});
    if (found == open_.end())
        return;
    found->second.read = true;
    lastRead_ = now();
}

std::vector<std::pair<PasteSelection, std::uint64_t>> PasteRoutePolicy::noteInput(std::uint64_t program,
                                                                                  UserInput input) {
    std::vector<std::pair<PasteSelection, std::uint64_t>> ended;
    if (!endsARoute(input))
        return ended;
    for (auto at = open_.begin(); at != open_.end();) {
        if (at->first.second == program && at->second.read) {
            ended.push_back(at->first);
            at = open_.erase(at);
        } else {
            ++at;
        }
    }
    return ended;
}

void PasteRoutePolicy::close(PasteSelection selection, std::uint64_t program) {
    open_.erase({selection, program});
}

void PasteRoutePolicy::closeAll(PasteSelection selection) {
    std::erase_if(open_, [selection](const auto& entry) { return entry.first.first == selection; });
}

bool PasteRoutePolicy::isOpen(PasteSelection selection, std::uint64_t program) const {
    return open_.count({selection, program}) > 0;
}

bool PasteRoutePolicy::anyOpen(PasteSelection selection) const {
    return std::any_of(open_.begin(), open_.end(),
                       [selection](const auto& entry) { return entry.first.first == selection; });
}

bool PasteRoutePolicy::anyRead() const {
    return std::any_of(open_.begin(), open_.end(), [](const auto& entry) { return entry.second.read; });
}

std::map<std::uint64_t, std::uint64_t> PasteRoutePolicy::stamps(PasteSelection selection) const {
    std::map<std::uint64_t, std::uint64_t> result;
    for (const auto& [key, route] : open_)
        if (key.first == selection)
            result.emplace(key.second, route.stamp);
    return result;
}

std::optional<std::chrono::milliseconds> PasteRoutePolicy::untilReadsQuiet() {
    if (!lastRead_)
        return std::nullopt;
    const auto quiet = now() - *lastRead_;
    if (quiet >= kReadsQuiet) {
        lastRead_.reset();
        return std::chrono::milliseconds::zero();
    }
    return std::chrono::ceil<std::chrono::milliseconds>(kReadsQuiet - quiet);
}

// Until its paste can no longer land, the program we pasted into is served that paste's text,
// whatever window it asks through and however late; every other program is served the user's
// earlier copy all along. A paste can no longer land once its window is gone; once its field
// showed our text (its program having read it, where reads can be seen), and a moment passed;
// or once its program read it and the user then acted in that program (their own paste there
// reads their own copy: the same end `noteInput` gives a pasteboard's route). Losing the focus
// proves nothing before its read: a busy program handles the shortcut queued for it whenever it
// wakes. Once it read it and the user left its window a while, its paste is over. Where reads
// cannot be seen (its window is not in the window list, or a clipboard manager now serves our
// text), only the field showing our text tells.
bool PasteRoutePolicy::canStillLand(const PasteRoute& route, bool readsVisible) const {
    const auto at = now();
    if (route.windowGone)
        return false;
    if (route.sharedReads && route.served && route.firstRead) {
        // Every read looks alike here, a clipboard manager's at once as the target's: a read
        // proves nothing, the user's next input after one does (their Ctrl+V reads their copy).
        if (route.userActedAfterRead)
            return false;
        if (route.shownAt)
            return at - *route.shownAt < kSeenGrace;
        return at - *route.firstRead < (route.inputUnseen ? kSharedReadsEnd : kSharedReadsUnusedEnd);
    }
    if (route.shownAt && (route.served || !readsVisible))
        return at - *route.shownAt < kSeenGrace;
    if (route.served && readsVisible) {
        // Its program has handled the shortcut; once the user has left its window a while, a
        // read there is no paste of ours, and the paste is over instead of riding along.
        if (route.focusLeftAt && at - *route.focusLeftAt >= kLeftAfterRead)
            return false;
        return !route.userActedAfterRead;
    }
    return true;
}

std::chrono::milliseconds PasteRoutePolicy::CaptureBudget::left() const {
    return std::max(std::chrono::milliseconds::zero(),
                    std::chrono::floor<std::chrono::milliseconds>(deadline_ - clock_->now()));
}

PasteRoutePolicy::CaptureBudget PasteRoutePolicy::startCapture() const {
    return CaptureBudget(clock_, now() + kCaptureBudget);
}

std::string PasteRoutePolicy::overBudgetLine(std::size_t typesTaken, std::size_t typesOffered) {
    return "The user's copy was not taken whole within " + std::to_string(kCaptureBudget.count()) + " ms (" +
           std::to_string(typesTaken) + " of " + std::to_string(typesOffered) +
           " types): it is treated as too large to set aside, and left as it is";
}

} // namespace tolvane
