/*
 * Sends a paste chord or a typed text to the focused window as fake key events queued on the X
 * connection. postPaste and typeText each wrap their work in a closure and pass it to deliver,
 * which waits for the user's modifiers to come up and then runs sendPaste or sendText with no
 * suspension in between. Both senders look their key codes up first, open the shared own-keystroke
 * window just before the first event, then flush once and collect errors. The helpers take the
 * display's lock themselves and rely on deliver having checked display_ and extension_.
 */
#include "platform/linux/x11/XTestKeystrokes.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/async/Cancellation.h"
#include "platform/linux/x11/OwnKeystrokeWindow.h"
#include "platform/linux/TypedKeys.h"
#include "platform/linux/x11/X11Display.h"

namespace tolvane {

XTestKeystrokes::XTestKeystrokes(std::shared_ptr<SleepSource> sleeps, std::shared_ptr<OwnKeystrokeWindow> own)
    : display_(X11Display::open()), sleeps_(std::move(sleeps)), own_(std::move(own)) {
    // With no display, extension_ keeps its default of false, so probe, typingLayout and deliver
    // all stop before they touch the connection.
    if (display_) {
        int event = 0;
        int error = 0;
        int major = 0;
        int minor = 0;
        std::lock_guard guard(display_->lock());
        extension_ = XTestQueryExtension(display_->get(), &event, &error, &major, &minor);
    }
}

XTestKeystrokes::~XTestKeystrokes() = default;

Capability XTestKeystrokes::probe() {
    if (!display_)
        return Capability::no(
            "No X11 display is available, so Tolvane cannot press Ctrl+V for you; dictated text "
            "that cannot be written into the field is kept in History. Log in to an X11 session, "
            "or one with Xwayland, to paste automatically.");
    if (!extension_)
        return Capability::no(
            "The X server lacks the XTest extension, so Tolvane cannot press Ctrl+V for you.");
    return Capability::yes();
}

bool XTestKeystrokes::modifiersHeld() {
    std::lock_guard guard(display_->lock());
    Display* d = display_->get();
    // XQueryKeymap fills one bit for each of the 256 possible key codes, which is exactly 32
    // bytes.
    char keys[32] = {};
    XQueryKeymap(d, keys);
    static const KeySym modifiers[] = {XK_Shift_L, XK_Shift_R, XK_Control_L,       XK_Control_R,
                                       XK_Alt_L,   XK_Alt_R,   XK_Super_L,         XK_Super_R,
                                       XK_Meta_L,  XK_Meta_R,  XK_ISO_Level3_Shift};
    for (const KeySym symbol : modifiers) {
        const KeyCode code = XKeysymToKeycode(d, symbol);
        // Code 50, for example, is bit 2 of byte 6. A symbol the keymap lacks gives code 0 and is
        // skipped, as it names no key.
        if (code != 0 && (keys[code / 8] & (1 << (code % 8))))
            return true;
    }
    return false;
}

bool XTestKeystrokes::sendPaste(PasteShortcut shortcut) {
    std::lock_guard guard(display_->lock());
    Display* d = display_->get();
    // The chord's modifiers, outermost first, and the key they hold.
    std::vector<KeyCode> held;
    KeyCode key = 0;
    switch (shortcut) {
    case PasteShortcut::controlV:
        held = {XKeysymToKeycode(d, XK_Control_L)};
        key = XKeysymToKeycode(d, XK_v);
        break;
    case PasteShortcut::controlShiftV:
        held = {XKeysymToKeycode(d, XK_Control_L), XKeysymToKeycode(d, XK_Shift_L)};
        key = XKeysymToKeycode(d, XK_v);
        break;
    case PasteShortcut::shiftInsert:
        held = {XKeysymToKeycode(d, XK_Shift_L)};
        key = XKeysymToKeycode(d, XK_Insert);
        break;
    }
    // Every code is checked before anything is pressed, so a chord the keymap cannot produce fails
    // without leaving a modifier down.
    if (key == 0 || std::find(held.begin(), held.end(), KeyCode{0}) != held.end())
        return false;
    // The first modifier goes down first and up last: the key monitor counts everything between
    // as ours.
    if (own_)
        own_->open(held.front());
    bool ok = XTestFakeKeyEvent(d, held.front(), True, CurrentTime);
    if (!ok && own_)
        own_->abandon();
    // The call stands left of "&& ok" so that it still runs after an earlier failure; the other
    // way round, one failed press would skip the releases and leave keys held.
    for (auto at = held.begin() + 1; at != held.end(); ++at)
        ok = XTestFakeKeyEvent(d, *at, True, CurrentTime) && ok;
    ok = XTestFakeKeyEvent(d, key, True, CurrentTime) && ok;
    ok = XTestFakeKeyEvent(d, key, False, CurrentTime) && ok;
    // Releases run backwards: Ctrl+Shift+V is Control down, Shift down, V down, V up, Shift up,
    // Control up.
    for (auto at = held.rbegin(); at != held.rend(); ++at)
        ok = XTestFakeKeyEvent(d, *at, False, CurrentTime) && ok;
    // The fake events may still sit in Xlib's output buffer, and their return values say nothing
    // of the server's verdict, hence the flush and the separate question about errors.
    XFlush(d);
    return ok && !display_->takeError();
}

namespace {

// The keys of the active group of the server's keymap, as they are now.
TypedKeys currentKeys(Display* d) {
    // The caller holds the display's lock. If the keyboard state cannot be read, the result has no
    // keys added.
    TypedKeys keys;
    XkbStateRec state{};
    if (XkbGetState(d, XkbUseCoreKbd, &state) != Success)
        return keys;
    keys.setCapsLocked((state.locked_mods & LockMask) != 0);
    int first = 0;
    int last = 0;
    XDisplayKeycodes(d, &first, &last);
    // Level 0 is the plain key and level 1 the key with Shift, the one modifier sendText presses;
    // symbols on higher levels are left out. All plain keys are added before any shifted one. The
    // counter is an int because a KeyCode would wrap at 255 and might never pass `last`.
    for (int level = 0; level < 2; ++level)
        for (int code = first; code <= last; ++code)
            keys.add(static_cast<std::uint32_t>(
                         XkbKeycodeToKeysym(d, static_cast<KeyCode>(code), state.group, level)),
                     static_cast<std::uint32_t>(code), level == 1);
    return keys;
}

} // namespace

std::optional<TypingLayout> XTestKeystrokes::typingLayout() {
    if (!display_ || !extension_)
        return std::nullopt;
    // The returned function shares ownership of this snapshot, so it needs neither the lock nor
    // the display, but it does not follow a later layout change. sendText reads the keymap afresh.
    auto keys = std::make_shared<TypedKeys>();
    {
        std::lock_guard guard(display_->lock());
        *keys = currentKeys(display_->get());
    }
    return [keys](char32_t c) { return keys->find(c).has_value(); };
}

bool XTestKeystrokes::sendText(const std::u32string& text) {
    std::lock_guard guard(display_->lock());
    Display* d = display_->get();
    const auto keys = currentKeys(d).keysOf(text);
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    // An empty key list must stop here, because back() below needs an element.
    if (!keys || keys->empty() || shift == 0)
        return false;
    // The window closes on the last key's last release: count how often that key goes up.
    const auto closing = static_cast<unsigned>(keys->back().code);
    // For "abba" the last key is that of "a", which goes up twice, so the count is 2. Codes are
    // compared, not characters, so "A" and "a" on one key count together.
    const auto releases = static_cast<unsigned>(
        std::count_if(keys->begin(), keys->end(), [&](const TypedKey& key) { return key.code == closing; }));
    // A long text gets a longer window, one millisecond more for each key: 500 keys add half a
    // second.
    if (own_)
        own_->open(closing, releases, OwnKeystrokeWindow::longest + std::chrono::milliseconds(keys->size()));
    bool ok = true;
    for (const TypedKey& key : *keys) {
        const auto code = static_cast<KeyCode>(key.code);
        if (key.shift)
            ok = XTestFakeKeyEvent(d, shift, True, CurrentTime) && ok;
        ok = XTestFakeKeyEvent(d, code, True, CurrentTime) && ok;
        ok = XTestFakeKeyEvent(d, code, False, CurrentTime) && ok;
        if (key.shift)
            ok = XTestFakeKeyEvent(d, shift, False, CurrentTime) && ok;
    }
    XFlush(d);
    return ok && !display_->takeError();
}

QCoro::Task<PasteDelivery> XTestKeystrokes::postPaste(PasteShortcut shortcut, std::stop_token token,
                                                      PasteCheck check) {
    return deliver([this, shortcut] { return sendPaste(shortcut); }, std::move(token), std::move(check));
}

QCoro::Task<PasteDelivery> XTestKeystrokes::typeText(std::u32string text, std::stop_token token,
                                                     PasteCheck check) {
    // The text moves into the closure, which deliver keeps in its coroutine frame, so it survives
    // the waits after this function has returned.
    return deliver([this, text = std::move(text)] { return sendText(text); }, std::move(token),
                   std::move(check));
}

QCoro::Task<PasteDelivery> XTestKeystrokes::deliver(std::function<bool()> send, std::stop_token token,
                                                    PasteCheck check) {
    if (!display_ || !extension_)
        co_return PasteDelivery::failed;
    // The user's own Shift or Alt still down would turn our keys into shortcuts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        // The caller's look, the modifiers and the keys follow each other with no wait: a
        // press or a change of focus cannot slip in between.
        if (check && check() != PasteReadiness::ready)
            co_return PasteDelivery::notReady;
        if (!modifiersHeld())
            co_return send() ? PasteDelivery::sent : PasteDelivery::failed;
        // The deadline is tested after a look at the modifiers, so at least one look takes place.
        // A look every 10 ms makes about a hundred within the second.
        if (std::chrono::steady_clock::now() >= deadline)
            co_return PasteDelivery::failed;
        try {
            co_await sleeps_->sleepFor(std::chrono::milliseconds(10), token);
        } catch (const CancellationError&) {
            // Cancellation during the wait ends here with no key sent.
            co_return PasteDelivery::failed;
        }
    }
}

} // namespace tolvane
