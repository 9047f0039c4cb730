#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "base/async/Resolution.h"
#include "platform/PasteRoutePolicy.h"
#include "platform/PasteboardPort.h"
#include "platform/linux/wayland/ClipboardKeeper.h"

struct wl_callback;
struct wl_seat;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

namespace tolvane {

class WaylandConnection;

// The Wayland clipboard of the first seat, read and set through the compositor's data-control
// protocol (wlroots compositors, KWin), which needs no focus: what a Wayland window's Ctrl+V
// reads. The protocol does not say who reads a clipboard of ours, so every read is reported as
// one reader's (`programOf` answers it for every window), and every reader is served the same.
// The change count moves when another client takes the clipboard, never for our own writes.
// Runs on the thread of its connection (the main thread); nothing here blocks on another client.
class WaylandPasteboard final : public QObject, public PasteboardPort {
    Q_OBJECT
public:
    explicit WaylandPasteboard(std::shared_ptr<WaylandConnection> connection,
                               ClipboardKeeperRoad keeper = {});
    ~WaylandPasteboard() override;

    Capability probe() override;
    QCoro::Task<std::optional<PasteboardSnapshot>> capture(std::stop_token token) override;
    QCoro::Task<std::optional<std::int64_t>> writeText(std::string text) override;
    // Every reader is served `text`: data-control cannot tell them apart. `others` is what they
    // are served again once `program` is released.
    QCoro::Task<std::optional<std::int64_t>> writeTextFor(std::string text, std::uint64_t program,
                                                          std::optional<PasteboardSnapshot> others) override;
    QCoro::Task<void> release(std::uint64_t program) override;
    // A read names no reader here, so any input of the user after our text was read ends it: see
    // the definition for why a clipboard manager's read cannot end it early.
    void endRouteOnInput(std::uint64_t program, UserInput input) override;
    QCoro::Task<bool> restore(std::int64_t recordedChangeCount, PasteboardSnapshot snapshot) override;
    QCoro::Task<PasteboardActivity> activity() override;
    QCoro::Task<std::uint64_t> programOf(std::uint32_t window) override;
    // Whatever we serve ends with us on Wayland; a clipboard manager that speaks data-control has
    // kept its own copy already. Nothing to hand over: false.
    QCoro::Task<bool> handOverToManager(std::chrono::milliseconds limit, bool compositorKeepsItsRead) override;
    // Where no manager is standard, `tolvane-clipboard-keeper` serves it after us.
    QCoro::Task<bool> keepAfterQuit(std::optional<PasteboardSnapshot> copy,
                                    std::chrono::milliseconds limit) override;

private:
    using Values = std::map<std::string, std::vector<std::uint8_t>>;
    struct Source {
        zwlr_data_control_source_v1* proxy = nullptr;
        Values values;
        bool ours = false; // a dictation's text, not the user's copy
    };

    friend struct WaylandPasteboardEvents;
    void onDataOffer(zwlr_data_control_offer_v1* offer);
    void onOfferType(zwlr_data_control_offer_v1* offer, const char* type);
    void onSelection(zwlr_data_control_offer_v1* offer);
    void onPrimarySelection(zwlr_data_control_offer_v1* offer);
    void onFinished();
    void onSend(zwlr_data_control_source_v1* source, const char* type, int fd);
    void onCancelled(zwlr_data_control_source_v1* source);

    bool usable() const;
    // Makes `values` the clipboard through a new source of ours; false when it cannot.
    bool serve(Values values, bool ours);
    void clearSelection();
    void startTracking();
    // Waits until the compositor has sent every event due so far; false when it does not answer.
    QCoro::Task<bool> settle(std::chrono::milliseconds limit);
    // The sync `id` is over: answered, or given up on (its limit passed, the connection lost).
    void endSync(std::uint64_t id, bool answered);
    void endSyncs();
    static Values textValues(const std::string& text);

    std::shared_ptr<WaylandConnection> connection_;
    ClipboardKeeperRoad keeper_;
    wl_seat* seat_ = nullptr;
    zwlr_data_control_manager_v1* manager_ = nullptr;
    zwlr_data_control_device_v1* device_ = nullptr;
    std::string refusal_;
    // Offers announced and not yet made the selection, with their types.
    std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> announced_;
    zwlr_data_control_offer_v1* selection_ = nullptr;
    std::vector<std::string> selectionTypes_;
    std::unique_ptr<Source> source_; // ours, while it is the clipboard
    bool clearing_ = false;          // our own clearing's notice is still to come
    std::int64_t changeCount_ = 0;
    // The user's copy, while a dictation is served in its place.
    std::optional<Values> others_;
    // The route of that dictation: every reader's here, as reads name no reader.
    PasteRoutePolicy routes_;
    bool tracking_ = false; // from a text write until the next restore
    std::vector<std::uint64_t> readers_;
    std::size_t readersSeen_ = 0;
    // Syncs sent and not over yet (`settle`), by number: a timer names its sync by that, as a
    // callback's address may be another's by then.
    struct Sync {
        wl_callback* callback = nullptr;
        Resolution<bool> done;
    };
    std::map<std::uint64_t, Sync> syncs_;
    std::uint64_t lastSync_ = 0;
};

} // namespace tolvane
