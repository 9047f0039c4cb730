#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "platform/Capability.h"
#include "platform/PasteRoutePolicy.h"

namespace tolvane {

// The bytes of every type one clipboard item offered, keyed by type name.
struct PasteboardItemSnapshot {
    std::map<std::string, std::vector<std::uint8_t>> values{};
    // The data type a value was offered as, where it differs from its type name (an X11
    // "TEXT" request answered with UTF8_STRING data); restored as it was.
    std::map<std::string, std::string> dataTypes{};
    bool operator==(const PasteboardItemSnapshot&) const = default;
};

// The type and value by which clipboard managers (Klipper, GPaste, CopyQ and others) recognise
// a secret they must not keep in their history.
inline constexpr const char* passwordManagerHintType = "x-kde-passwordManagerHint";
inline constexpr const char* passwordManagerHintValue = "secret";

struct PasteboardSnapshot {
    std::vector<PasteboardItemSnapshot> items; // empty: the clipboard was empty
    bool operator==(const PasteboardSnapshot&) const = default;
};

// True when the program that made the copy marked it as a secret (`passwordManagerHintType`,
// whatever its value): a password manager's copy, which is its owner's to keep and to clear. A
// port reports such a copy by the mark alone, without reading the secret itself, wherever it can.
bool markedSecretByOwner(const PasteboardSnapshot& snapshot);
// Overwrites every byte the snapshot holds before letting it go, so that no freed memory of ours
// still holds a secret.
void forget(PasteboardSnapshot& snapshot);

// False when a text type holds what is no text: bytes that are not UTF-8 under a UTF-8 type, or
// an image's (a compositor that shows a copied image to X programs as text only). Such a copy
// could not be given back as the user made it, so it is not taken.
bool holdsWhatItsTypesSay(const PasteboardSnapshot& snapshot);

// What other programs did with the text of our last write. A program is the process the
// display records for the client that asked (`PasteboardPort::programOf`), looked up when each
// request or change of owner arrived: a short-lived reader is gone by the time anyone looks.
// A read no `activity` has reported yet is reported after the next write all the same (it
// still tells whether a paste landed), unless that write replaces its program's own text.
struct PasteboardActivity {
    std::vector<std::uint64_t> readers; // programs served a text of ours, in order, repeats kept
    std::vector<std::uint64_t> takers;  // programs that took the clipboard since, in order
    std::int64_t changeCount = 0;       // as `restore` compares it
    // What the program owning the clipboard now offers as text, when someone took it since.
    std::optional<std::string> ownerText{};
    bool operator==(const PasteboardActivity&) const = default;
};

// The clipboard the paste shortcut reads from. The change count moves when anyone else
// takes it, never for our own writes, so a restore can tell whether the user copied
// something since.
class PasteboardPort {
public:
    virtual ~PasteboardPort() = default;
    virtual Capability probe() = 0;
    // Every type's bytes, or absent when the clipboard cannot be taken whole (an owner that
    // does not answer, more data than we keep).
    virtual QCoro::Task<std::optional<PasteboardSnapshot>> capture(std::stop_token token) = 0;
    // Replaces the clipboard by plain text marked as a secret (`passwordManagerHint`), so
    // clipboard managers keep no copy of it; the change count after the write, or absent
    // when the write failed.
    // Every reader is served it, but a program still holding a text of its own (`writeTextFor`)
    // keeps reading that.
    virtual QCoro::Task<std::optional<std::int64_t>> writeText(std::string text) = 0;
    // As `writeText`, but only `program` is served `text` (through any connection of its own,
    // and through the processes it starts from now on, such as a helper it pastes with); every
    // other reader is served `others` (the user's copy, marked as a secret while any program
    // holds a text of its own), or, when absent, what they were served before. Programs given
    // a text earlier keep theirs. Where readers cannot be told apart, `writeText` is the one to use.
    virtual QCoro::Task<std::optional<std::int64_t>> writeTextFor(std::string text, std::uint64_t program,
                                                                  std::optional<PasteboardSnapshot> others) = 0;
    // `program` is served what every other reader is from now on; the change count stays.
    virtual QCoro::Task<void> release(std::uint64_t program) = 0;
    // The user pressed a key or clicked in `program` (where readers cannot be told apart:
    // anywhere). Once it has read the text routed to it, that read was its paste: from this
    // input on it is served what every other reader is, before any read the input leads to (the
    // user's own Ctrl+V there) can reach us. A route not read yet stays: its program has not
    // handled our paste yet. Called on the main thread the moment the input is seen; returns at
    // once, and the change count stays. The route policy judges by the input's kind: a scroll
    // or a modifier alone ends nothing.
    virtual void endRouteOnInput(std::uint64_t, UserInput) {}
    // Puts `snapshot` back when nobody has taken the clipboard since the change count was
    // `recordedChangeCount` (our write's, or a later one the caller has judged). Whoever took
    // it since owns what it holds now, even when that is the very text we wrote. Every reader
    // is served the snapshot from then on. True when it restored.
    virtual QCoro::Task<bool> restore(std::int64_t recordedChangeCount, PasteboardSnapshot snapshot) = 0;
    // Who has read or taken the clipboard since our last write; empty lists before any write.
    virtual QCoro::Task<PasteboardActivity> activity() = 0;
    // The program a window belongs to: its process as the display records it, or, where the
    // display cannot say, its connection. Every window of one program answers the same.
    virtual QCoro::Task<std::uint64_t> programOf(std::uint32_t window) = 0;
    // Quitting: the desktop's clipboard manager, where one runs, is asked to keep what the
    // clipboard serves now, which outlives us only through it. `compositorKeepsItsRead`: under a
    // Wayland compositor whose Wayland clipboard nothing of ours serves (mutter, Weston), the copy
    // outlives us in the compositor's own read of it, which is waited for first. Waits at most
    // `limit`; true once the manager said it has kept it, or the compositor has read it.
    virtual QCoro::Task<bool> handOverToManager(std::chrono::milliseconds limit, bool compositorKeepsItsRead) = 0;
    // Quitting where no clipboard manager kept it: a process of ours goes on serving `copy` on
    // this clipboard (when absent, the user's copy we serve here now) until someone copies
    // something else. Waits at most `limit`; true once that process serves it.
    virtual QCoro::Task<bool> keepAfterQuit(std::optional<PasteboardSnapshot>, std::chrono::milliseconds) {
        co_return false;
    }
};

} // namespace tolvane
