#include "platform/linux/wayland/WaylandPasteboard.h"

#include <algorithm>

#include <QTimer>

#include <unistd.h>
#include <wayland-client.h>

#include "base/Log.h"
#include "base/async/Resolution.h"
#include "platform/linux/wayland/WaylandConnection.h"
#include "platform/linux/wayland/WaylandPipes.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace tolvane {

namespace {

// A reader of ours silent this long is not waited for.
constexpr auto kServeSilence = std::chrono::milliseconds(5000);
constexpr auto kSettleLimit = std::chrono::milliseconds(1000);
// Data-control does not name the reader: every read is this one program's.
constexpr std::uint64_t kAnyReader = 1;

bool isAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

struct WaylandPasteboardEvents {
    static WaylandPasteboard& of(void* data) { return *static_cast<WaylandPasteboard*>(data); }
    static void dataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        of(data).onDataOffer(offer);
    }
    static void selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        of(data).onSelection(offer);
    }
    static void finished(void* data, zwlr_data_control_device_v1*) { of(data).onFinished(); }
    static void primarySelection(void* data, zwlr_data_control_device_v1*,
                                 zwlr_data_control_offer_v1* offer) {
        of(data).onPrimarySelection(offer);
    }
    static void offerType(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
        of(data).onOfferType(offer, type);
    }
    static void send(void* data, zwlr_data_control_source_v1* source, const char* type, int fd) {
        of(data).onSend(source, type, fd);
    }
    static void cancelled(void* data, zwlr_data_control_source_v1* source) { of(data).onCancelled(source); }

    static constexpr zwlr_data_control_device_v1_listener device{dataOffer, selection, finished,
                                                                 primarySelection};
    static constexpr zwlr_data_control_offer_v1_listener offer{offerType};
    static constexpr zwlr_data_control_source_v1_listener source{send, cancelled};
};

WaylandPasteboard::WaylandPasteboard(std::shared_ptr<WaylandConnection> connection,
                                     ClipboardKeeperRoad keeper)
    : connection_(std::move(connection)), keeper_(std::move(keeper)) {
    if (!connection_ || !connection_->connected()) {
        refusal_ = "There is no connection to the Wayland compositor" +
                   (connection_ ? " (" + connection_->failure() + ")" : std::string()) + ".";
        return;
    }
    // Nothing is bound where there is nothing to use it for.
    if (!connection_->global(zwlr_data_control_manager_v1_interface.name)) {
        refusal_ = "The compositor offers no data-control clipboard (zwlr_data_control_manager_v1; GNOME and "
                   "Weston do not), so Tolvane cannot set the clipboard Wayland windows paste from.";
        return;
    }
    seat_ = static_cast<wl_seat*>(connection_->bind(wl_seat_interface, 1));
    if (!seat_) {
        refusal_ = "The compositor has no seat, so there is no clipboard to set.";
        return;
    }
    manager_ = static_cast<zwlr_data_control_manager_v1*>(
        connection_->bind(zwlr_data_control_manager_v1_interface, 2));
    device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
    zwlr_data_control_device_v1_add_listener(device_, &WaylandPasteboardEvents::device, this);
    // The clipboard as it is now, before anyone asks.
    connection_->roundtrip();
    connect(connection_.get(), &WaylandConnection::lost, this, [this] {
        refusal_ = "The connection to the Wayland compositor was lost.";
        endSyncs();
    });
}

WaylandPasteboard::~WaylandPasteboard() {
    // The display outlives us (we hold its connection) and a callback has no request to send
    // when it goes, so a sync the compositor never answered is let go whatever the connection.
    // Its waiter ends with BrokenPromiseError as the outcome goes unsettled, rather than going on
    // in a pasteboard that is gone.
    for (const auto& [id, sync] : syncs_)
        wl_callback_destroy(sync.callback);
    syncs_.clear();
    if (!connection_ || !connection_->connected())
        return;
    if (source_)
        zwlr_data_control_source_v1_destroy(source_->proxy);
    for (const auto& [offer, types] : announced_)
        zwlr_data_control_offer_v1_destroy(offer);
    if (selection_)
        zwlr_data_control_offer_v1_destroy(selection_);
    if (device_)
        zwlr_data_control_device_v1_destroy(device_);
    if (manager_)
        zwlr_data_control_manager_v1_destroy(manager_);
    if (seat_)
        wl_seat_destroy(seat_);
    connection_->flush();
}

bool WaylandPasteboard::usable() const {
    return device_ && connection_->connected() && refusal_.empty();
}

Capability WaylandPasteboard::probe() {
    if (!usable())
        return Capability::no(refusal_.empty() ? "The Wayland clipboard is unavailable." : refusal_);
    return Capability::yes();
}

void WaylandPasteboard::onDataOffer(zwlr_data_control_offer_v1* offer) {
    announced_[offer];
    zwlr_data_control_offer_v1_add_listener(offer, &WaylandPasteboardEvents::offer, this);
}

void WaylandPasteboard::onOfferType(zwlr_data_control_offer_v1* offer, const char* type) {
    if (const auto found = announced_.find(offer); found != announced_.end() && type)
        found->second.emplace_back(type);
}

void WaylandPasteboard::onSelection(zwlr_data_control_offer_v1* offer) {
    if (selection_ && selection_ != offer)
        zwlr_data_control_offer_v1_destroy(selection_);
    selection_ = offer;
    selectionTypes_.clear();
    if (const auto found = announced_.find(offer); found != announced_.end()) {
        selectionTypes_ = std::move(found->second);
        announced_.erase(found);
    }
    // While a source of ours is the clipboard, a new selection is its own notice; one taking it
    // from us cancels the source, which counts then.
    if (source_)
        return;
    if (!offer && std::exchange(clearing_, false))
        return;
    ++changeCount_;
}

void WaylandPasteboard::onPrimarySelection(zwlr_data_control_offer_v1* offer) {
    // The primary selection is not the clipboard a paste shortcut reads.
    if (!offer)
        return;
    announced_.erase(offer);
    if (offer != selection_)
        zwlr_data_control_offer_v1_destroy(offer);
}

void WaylandPasteboard::onFinished() {
    refusal_ = "The compositor ended our access to the clipboard.";
    zwlr_data_control_device_v1_destroy(std::exchange(device_, nullptr));
}

void WaylandPasteboard::onSend(zwlr_data_control_source_v1* source, const char* type, int fd) {
    if (!source_ || source_->proxy != source || !type) {
        ::close(fd);
        return;
    }
    const std::string name = type;
    const auto found = source_->values.find(name);
    if (found == source_->values.end()) {
        ::close(fd);
        return;
    }
    // Asking whether the text is a secret reads nothing of it.
    const bool readsOurs = source_->ours && name != passwordManagerHintType;
    if (readsOurs && tracking_ && readers_.size() < 256)
        readers_.push_back(kAnyReader);
    if (readsOurs)
        routes_.noteRead(PasteSelection::clipboard, kAnyReader);
    wayland_pipes::writeAll(fd, found->second, kServeSilence);
}

void WaylandPasteboard::onCancelled(zwlr_data_control_source_v1* source) {
    zwlr_data_control_source_v1_destroy(source);
    if (source_ && source_->proxy == source) {
        source_.reset();
        ++changeCount_;
    }
}

WaylandPasteboard::Values WaylandPasteboard::textValues(const std::string& text) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    Values values{{"text/plain;charset=utf-8", bytes}, {"UTF8_STRING", bytes}, {"TEXT", bytes}};
    if (isAscii(text)) {
        values.emplace("STRING", bytes);
        values.emplace("text/plain", bytes);
    }
    // Offered with the text from the first moment: a manager reads a new clipboard at once.
    const std::string secret = passwordManagerHintValue;
    values.emplace(passwordManagerHintType, std::vector<std::uint8_t>(secret.begin(), secret.end()));
    return values;
}

bool WaylandPasteboard::serve(Values values, bool ours) {
    if (!usable())
        return false;
    auto next = std::make_unique<Source>();
    next->proxy = zwlr_data_control_manager_v1_create_data_source(manager_);
    next->values = std::move(values);
    next->ours = ours;
    zwlr_data_control_source_v1_add_listener(next->proxy, &WaylandPasteboardEvents::source, this);
    for (const auto& [type, bytes] : next->values)
        zwlr_data_control_source_v1_offer(next->proxy, type.c_str());
    zwlr_data_control_device_v1_set_selection(device_, next->proxy);
    // The source it replaces is no one's clipboard any more: no notice of it is wanted.
    if (source_)
        zwlr_data_control_source_v1_destroy(source_->proxy);
    source_ = std::move(next);
    clearing_ = false;
    connection_->flush();
    return true;
}

void WaylandPasteboard::clearSelection() {
    if (!usable())
        return; // the compositor has ended our access: nothing of ours can be set or cleared
    if (!source_ && !selection_)
        return; // empty already: no notice will come
    // Cleared before our source goes, so that the one notice that follows is our own clearing.
    zwlr_data_control_device_v1_set_selection(device_, nullptr);
    clearing_ = true;
    if (source_) {
        zwlr_data_control_source_v1_destroy(source_->proxy);
        source_.reset();
    }
    connection_->flush();
}

void WaylandPasteboard::startTracking() {
    // A read nobody has looked at yet still tells whether its paste landed.
    readers_.erase(readers_.begin(),
                   readers_.begin() + static_cast<std::ptrdiff_t>(std::min(readersSeen_, readers_.size())));
    readersSeen_ = 0;
    tracking_ = true;
}

QCoro::Task<bool> WaylandPasteboard::settle(std::chrono::milliseconds limit) {
    if (!usable())
        co_return false;
    static constexpr wl_callback_listener listener{[](void* data, wl_callback* callback, std::uint32_t) {
        auto* self = static_cast<WaylandPasteboard*>(data);
        const auto answered = std::find_if(self->syncs_.begin(), self->syncs_.end(),
                                           [callback](const auto& sync) { return sync.second.callback == callback; });
        if (answered != self->syncs_.end())
            self->endSync(answered->first, true);
    }};
    const std::uint64_t id = ++lastSync_;
    Sync& sync = syncs_[id];
    sync.callback = wl_display_sync(connection_->display());
    wl_callback_add_listener(sync.callback, &listener, this);
    QCoro::Task<bool> answer = sync.done.value();
    connection_->flush();
    QTimer::singleShot(std::min(limit, kSettleLimit), this, [this, id] { endSync(id, false); });
    co_return co_await std::move(answer);
}

void WaylandPasteboard::endSync(std::uint64_t id, bool answered) {
    const auto found = syncs_.find(id);
    if (found == syncs_.end())
        return;
    // A sync given up on goes with its proxy: libwayland drops an answer that comes later.
    wl_callback_destroy(found->second.callback);
    auto done = std::move(found->second.done);
    syncs_.erase(found);
    done.resolve(answered);
}

void WaylandPasteboard::endSyncs() {
    while (!syncs_.empty())
        endSync(syncs_.begin()->first, false);
}

QCoro::Task<std::optional<PasteboardSnapshot>> WaylandPasteboard::capture(std::stop_token token) {
    // However many types the copy offers and however steadily its owner writes, it is taken
    // within the one budget or left alone: the take does not wait on it.
    const auto budget = routes_.startCapture();
    if (!co_await settle(budget.left()))
        co_return std::nullopt;
    PasteboardSnapshot snapshot;
    if (source_) {
        snapshot.items.push_back({source_->values, {}});
        co_return snapshot;
    }
    if (!selection_)
        co_return snapshot;
    const auto offer = selection_;
    const auto types = selectionTypes_;
    PasteboardItemSnapshot item;
    if (std::find(types.begin(), types.end(), passwordManagerHintType) != types.end()) {
        // Another program's secret, or a marked text of ours the compositor passed on from X11:
        // neither is the user's copy to keep. The mark says so; the text itself is not read.
        item.values.emplace(passwordManagerHintType, std::vector<std::uint8_t>{});
        snapshot.items.push_back(std::move(item));
        co_return snapshot;
    }
    std::size_t total = 0;
    for (const auto& type : types) {
        if (item.values.count(type))
            continue;
        const auto within = budget.left();
        const auto pipe = wayland_pipes::openPipe();
        if (budget.spent() || pipe.read < 0) {
            if (pipe.read >= 0) {
                ::close(pipe.read);
                ::close(pipe.write);
            }
            if (budget.spent())
                Logger("clipboard").info(PasteRoutePolicy::overBudgetLine(item.values.size(), types.size()));
            co_return std::nullopt;
        }
        zwlr_data_control_offer_v1_receive(offer, type.c_str(), pipe.write);
        connection_->flush();
        ::close(pipe.write);
        auto bytes =
            co_await wayland_pipes::readAll(pipe.read, PasteRoutePolicy::kCopyLimit - total, within, within);
        // A slow or oversized owner, or one that changed the clipboard meanwhile: it cannot be
        // kept whole.
        if (!bytes || token.stop_requested() || selection_ != offer || source_) {
            if (!bytes && budget.spent())
                Logger("clipboard").info(PasteRoutePolicy::overBudgetLine(item.values.size(), types.size()));
            co_return std::nullopt;
        }
        total += bytes->size();
        item.values.emplace(type, std::move(*bytes));
    }
    if (!item.values.empty())
        snapshot.items.push_back(std::move(item));
    if (!holdsWhatItsTypesSay(snapshot))
        co_return std::nullopt;
    co_return snapshot;
}

QCoro::Task<std::optional<std::int64_t>> WaylandPasteboard::writeText(std::string text) {
    others_.reset();
    routes_.closeAll(PasteSelection::clipboard);
    if (!serve(textValues(text), true))
        co_return std::nullopt;
    startTracking();
    co_return changeCount_;
}

QCoro::Task<std::optional<std::int64_t>>
WaylandPasteboard::writeTextFor(std::string text, std::uint64_t, std::optional<PasteboardSnapshot> others) {
    if (!serve(textValues(text), true))
        co_return std::nullopt;
    if (others)
        others_ = others->items.empty() ? Values{} : others->items.front().values;
    routes_.open(PasteSelection::clipboard, kAnyReader);
    startTracking();
    co_return changeCount_;
}

QCoro::Task<void> WaylandPasteboard::release(std::uint64_t) {
    co_await settle(kSettleLimit);
    routes_.close(PasteSelection::clipboard, kAnyReader);
    // Only while the clipboard is still our source (our text, or the user's copy under its types
    // once the route ended): a copy made since is the user's.
    if (!source_ || !others_)
        co_return;
    auto others = std::exchange(others_, std::nullopt);
    if (others->empty())
        clearSelection();
    else
        serve(std::move(*others), false);
}

// Readers cannot be told apart here: the dictation is every reader's route, and the user's input
// anywhere is input in its program. A read alone never ends it, whoever made it: a clipboard
// manager reads each new clipboard at once, often before the program we pasted into has handled
// our keys, and ending the route at the first read (or a moment after it) would hand that program
// the user's copy. The user's own input is what comes before their own paste: the key reaches us
// from the kernel as it reaches the compositor, ahead of the read it leads to. Only a program
// slower to read our paste than the user is to press their next key, with a manager having read
// first, would get their copy. The source stays the compositor's selection (a new one could come
// after that read): it serves the user's copy under the types it offered from here on, and the
// release gives their copy its own types.
void WaylandPasteboard::endRouteOnInput(std::uint64_t, UserInput input) {
    if (!source_ || !source_->ours || !others_ || routes_.noteInput(kAnyReader, input).empty())
        return;
    std::optional<std::vector<std::uint8_t>> text;
    for (const auto& [type, bytes] : *others_)
        if (!text && (type == "text/plain;charset=utf-8" || type == "UTF8_STRING" || type == "text/plain"))
            text = bytes;
    Values served;
    for (const auto& [type, bytes] : source_->values) {
        if (const auto same = others_->find(type); same != others_->end())
            served.emplace(type, same->second);
        else if (text && type != passwordManagerHintType && type != "STRING")
            served.emplace(type, *text);
    }
    source_->values = std::move(served);
    source_->ours = false;
}

QCoro::Task<bool> WaylandPasteboard::restore(std::int64_t recordedChangeCount, PasteboardSnapshot snapshot) {
    co_await settle(kSettleLimit);
    // Whoever took the clipboard since that count owns it, whatever it holds.
    if (!usable() || changeCount_ != recordedChangeCount)
        co_return false;
    tracking_ = false;
    readers_.clear();
    readersSeen_ = 0;
    others_.reset();
    routes_.closeAll(PasteSelection::clipboard);
    if (snapshot.items.empty() || snapshot.items.front().values.empty()) {
        clearSelection();
        co_return true;
    }
    co_return serve(std::move(snapshot.items.front().values), false);
}

QCoro::Task<PasteboardActivity> WaylandPasteboard::activity() {
    co_await settle(kSettleLimit);
    readersSeen_ = readers_.size();
    co_return PasteboardActivity{readers_, {}, changeCount_, std::nullopt};
}

QCoro::Task<std::uint64_t> WaylandPasteboard::programOf(std::uint32_t) {
    co_return kAnyReader;
}

QCoro::Task<bool> WaylandPasteboard::handOverToManager(std::chrono::milliseconds, bool) {
    co_return false;
}

QCoro::Task<bool> WaylandPasteboard::keepAfterQuit(std::optional<PasteboardSnapshot> copy,
                                                   std::chrono::milliseconds limit) {
    if (keeper_.program.empty())
        co_return false;
    Values values;
    if (copy) {
        if (!copy->items.empty())
            values = copy->items.front().values;
    } else {
        co_await settle(limit);
        // Only the user's copy: a dictation left here goes with us, as the quit gives the copy back.
        if (source_ && !source_->ours && !others_)
            values = source_->values;
    }
    if (values.empty() || !usable())
        co_return false;
    const int answer = clipboard_keeper::start(keeper_, values);
    if (answer < 0)
        co_return false;
    const auto said = co_await wayland_pipes::readAll(answer, 64, limit, limit);
    co_return said.has_value() && std::string(said->begin(), said->end()) == "kept\n";
}

} // namespace tolvane
