#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Clock.h"

namespace tolvane {

// The selections a paste key reads: the clipboard (Ctrl+V, Ctrl+Shift+V) and the primary
// selection (a middle click, xterm's Shift+Insert).
enum class PasteSelection { clipboard, primary };

// What the user did in a program, as a key monitor or the display saw it.
enum class UserInput {
    key,      // a key that types, moves or edits
    modifier, // a modifier alone: the next take's own key, a chord still being formed
    click,    // a pointer button
    wheel,    // a scroll, which pastes nothing and moves no caret
    paste,    // the user's own paste, however it was made
};

// One paste as the clipboard's watch sees it: what it has learnt of the paste so far.
struct PasteRoute {
    bool served = false; // its program was served our text
    std::optional<ContinuousInstant> firstRead;
    std::optional<ContinuousInstant> lastRead;
    std::optional<ContinuousInstant> shownAt; // the field showed the text
    bool windowGone = false;
    bool userActedAfterRead = false;              // input in its program after its read was seen
    std::optional<ContinuousInstant> focusLeftAt; // its window stopped being the active one
    // Its clipboard cannot tell its readers apart: the user's first input after a read ends
    // its paste, and everyone reads the user's copy again.
    bool sharedReads = false;
    // No monitor sees the user's keys: a moment after the first read is all that can end a
    // paste whose reads cannot be told apart.
    bool inputUnseen = false;
};

// When a paste's route is over, and what taking the user's copy aside may cost. A route is a
// text served to one program (the one we pasted into) on one selection while every other reader
// is served the user's copy; it lasts for that one paste. Only the user's own input in that
// program, the program's reads, its window and its field tell when the paste is over, never a
// guess at what the user is typing. Both pasteboards keep their routes here, and the clipboard's
// watch asks the same rule of what it observed; the clock is injected so the rule is tested
// without waiting.
class PasteRoutePolicy {
public:
    // A copy larger than this is not set aside.
    static constexpr std::size_t kCopyLimit = std::size_t{64} << 20;
    // The whole copy, every type and piece of it, is taken within this or not at all: a copy
    // not taken in time is treated as one too large to set aside, and the take waits no longer.
    static constexpr std::chrono::milliseconds kCaptureBudget{1000};
    // A dictation nobody has taken for this long is in History anyway: the user's own copy goes
    // back to everyone.
    static constexpr std::chrono::minutes kHoldLimit{10};
    // A paste reads in a burst (its types, then its text, a few ms apart); quiet this long, the
    // burst is over.
    static constexpr std::chrono::milliseconds kReadsQuiet{150};

    explicit PasteRoutePolicy(std::shared_ptr<ContinuousClockSource> clock = ContinuousClockSource::system());

    ContinuousInstant now() const { return clock_->now(); }

    // --- Routes, as a pasteboard keeps them.

    // `program` is served a new text of its own on `selection`, not read yet. `stamp` is the
    // caller's note of when (the kernel's clock of process starts, where helpers count).
    void open(PasteSelection selection, std::uint64_t program, std::uint64_t stamp = 0);
    // `program` read the text routed to it (not merely which types there are).
    void noteRead(PasteSelection selection, std::uint64_t program);
    // The user's input in `program`. A route its program has read has had its paste: the input
    // leads to a read of the user's own (their Ctrl+V, a middle click, a menu's Paste), so the
    // route ends now, before that read. A route not read yet stays (the program has not handled
    // our paste yet), and a modifier alone or a scroll ends nothing. The routes ended.
    std::vector<std::pair<PasteSelection, std::uint64_t>> noteInput(std::uint64_t program, UserInput input);
    // Whether input of this kind can lead to a paste of the user's own, and so ends a read route.
    static bool endsARoute(UserInput input);
    void close(PasteSelection selection, std::uint64_t program);
    void closeAll(PasteSelection selection);

    bool isOpen(PasteSelection selection, std::uint64_t program) const;
    bool anyOpen(PasteSelection selection) const;
    bool anyRead() const;
    // Each open route's program with the stamp it was opened with.
    std::map<std::uint64_t, std::uint64_t> stamps(PasteSelection selection) const;
    // How long until the reads of routed texts have been quiet `kReadsQuiet`: zero once they
    // have (and the burst is forgotten), absent when no burst is going on.
    std::optional<std::chrono::milliseconds> untilReadsQuiet();

    // --- Pastes, as the clipboard's watch observes them.

    // Whether `route`'s paste can still land; `readsVisible` when its program's reads of our
    // text can be seen (its window is listed, nobody else serves our text).
    bool canStillLand(const PasteRoute& route, bool readsVisible) const;
    bool holdOver(ContinuousInstant since) const { return now() - since >= kHoldLimit; }

    // --- Taking the user's copy aside.

    class CaptureBudget {
    public:
        // What is left of the time; zero once spent.
        std::chrono::milliseconds left() const;
        bool spent() const { return left() <= std::chrono::milliseconds::zero(); }
        // Whether `bytes` in all may still be kept.
        static bool fits(std::size_t bytes) { return bytes <= kCopyLimit; }

    private:
        friend class PasteRoutePolicy;
        CaptureBudget(std::shared_ptr<ContinuousClockSource> clock, ContinuousInstant deadline)
            : clock_(std::move(clock)), deadline_(deadline) {}
        std::shared_ptr<ContinuousClockSource> clock_;
        ContinuousInstant deadline_;
    };
    CaptureBudget startCapture() const;
    // The log's line for a copy not taken within the budget.
    static std::string overBudgetLine(std::size_t typesTaken, std::size_t typesOffered);

private:
    struct Open {
        std::uint64_t stamp = 0;
        bool read = false;
    };
    std::shared_ptr<ContinuousClockSource> clock_;
    std::map<std::pair<PasteSelection, std::uint64_t>, Open> open_;
    std::optional<ContinuousInstant> lastRead_;
};

} // namespace tolvane
