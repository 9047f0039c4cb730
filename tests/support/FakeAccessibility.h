/*
 * Keeps a map of fake elements that a test fills through add() and changes through at(), while the
 * code under test reads and writes them through the port's coroutines. A write passes the hook,
 * the gate and the checks, then splices its text into the same element the reads use, so later
 * reads show the result. Ranges count UTF-16 units while the stored text is UTF-8, so text is
 * converted before it is cut or replaced. The gates and slow values suspend a call midway, letting
 * a test change the desktop before it goes on.
 */
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/async/Resolution.h"
#include "base/async/Sleep.h"
#include "platform/AccessibilityPort.h"
#include "platform/TextOffsets.h"

namespace tolvane::testing {

// GCC 12 moves from the operand of co_return even when it names a member (not a local),
// which would empty the fake's own state: fakes return copies through this.
template <class T> T copyOf(const T& value) { return value; }

// One element of the fake desktop. Absent optionals read as absent attributes.
struct FakeElement {
    std::int32_t pid = 0;
    std::optional<std::string> role{};
    std::optional<std::string> subrole{};
    std::optional<std::string> title{};
    std::optional<std::string> url{};
    std::optional<std::string> value{};
    // In UTF-16 units of `value`; a length of 0 is a plain caret.
    std::optional<TextRange> selection{};
    // Read as the selected text when set; otherwise the value at the selection.
    std::optional<std::string> selectedTextOverride{};
    // When false the selected text reads as absent, even if an override is set.
    bool selectedTextReadable = true;
    bool focused = false;
    // Absent is reported as absent, but write() treats it like false and fails.
    std::optional<bool> settable{};
    std::vector<AccessibilityElement> children{};
    std::optional<ScreenRect> frame{};
    bool web = false;
    // For application elements.
    std::optional<AccessibilityElement> focusedUIElement{};
    std::optional<AccessibilityElement> focusedWindow{};
    // Write behaviour.
    bool refusesWrites = false;
    // The text is still written and counted, but the write reports caretNotPlaced. It has no
    // effect on a job that keeps the caret.
    bool caretStaysPut = false;
    std::function<std::string(std::string)> reformat{}; // what the editor turns written text into
};

// An in-memory desktop behind the accessibility port. Every answer is immediate; hooks
// let a test act at the moment a write job starts (the user typing, focus moving).
class FakeAccessibility final : public AccessibilityPort {
public:
    bool trusted = true;
    bool secureInput = false;
    std::optional<AccessibilityElement> focusedApp;
    std::function<void()> beforeWrite;
    // When set, a write waits for it after `beforeWrite`: an editor slow to take the text.
    std::optional<Resolution<>> writeGate;
    // When set, a read of the caret waits for it: an application slow to answer.
    std::optional<Resolution<>> caretGate;
    std::function<void()> onSecureInputQuery; // runs inside the query, as other work would between hops
    // Counts changes to a value, including those that end in caretNotPlaced; refused or failed
    // writes are not counted.
    int writesMade = 0;
    // A field whose value takes this long to read (a big page), on `sleeps`.
    std::map<std::string, std::chrono::milliseconds> slowValues;
    // Without a source here, the entries in slowValues cause no delay.
    std::shared_ptr<SleepSource> sleeps;

    // The identity is built from the pid and the path: pid 42 gives the bus name ":1.42". Adding
    // the same pair again replaces the earlier element.
    AccessibilityElement add(const std::string& path, FakeElement element) {
        AccessibilityElement id{":1." + std::to_string(element.pid), path};
        elements_[id] = std::move(element);
        return id;
    }
    // Throws for an unknown element, so a mistake in a test shows at once, whereas the port's own
    // calls answer as for an element that has gone.
    FakeElement& at(const AccessibilityElement& id) {
        const auto found = elements_.find(id);
        if (found == elements_.end())
            throw std::out_of_range("no fake element " + id.objectPath);
        return found->second;
    }
    // The field's text as the user would see it.
    std::string valueOf(const AccessibilityElement& id) { return at(id).value.value_or(""); }

    Capability probe() override { return Capability::yes(); }
    QCoro::Task<bool> isTrusted() override { co_return copyOf(trusted); }
    QCoro::Task<std::optional<AccessibilityElement>> focusedApplication() override { co_return copyOf(focusedApp); }
    // An element matches only if its role is "AXApplication" too, since the windows and fields of
    // a process carry the same pid.
    QCoro::Task<std::optional<AccessibilityElement>> applicationForProcess(std::int32_t pid) override {
        for (const auto& [id, e] : elements_)
            if (e.pid == pid && e.role == "AXApplication")
                co_return copyOf(id);
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<std::int32_t>> processIdentifier(AccessibilityElement element) override {
        if (auto* e = find(element))
            co_return copyOf(e->pid);
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<AccessibilityElement>> elementAttribute(AccessibilityElement element,
                                                                        ElementAttribute attribute) override {
        auto* e = find(element);
        if (!e)
            co_return std::nullopt;
        // Any attribute other than focusedUIElement reads the focused window.
        co_return copyOf(attribute == ElementAttribute::focusedUIElement ? e->focusedUIElement : e->focusedWindow);
    }
    QCoro::Task<std::optional<std::string>> stringAttribute(AccessibilityElement element,
                                                             StringAttribute attribute) override {
        auto* e = find(element);
        if (!e)
            co_return std::nullopt;
        switch (attribute) {
        case StringAttribute::role:
            co_return copyOf(e->role);
        case StringAttribute::subrole:
            co_return copyOf(e->subrole);
        case StringAttribute::title:
            co_return copyOf(e->title);
        case StringAttribute::url:
            co_return copyOf(e->url);
        case StringAttribute::value:
            // Matched by path alone, so elements of two processes with the same path are both
            // slow.
            if (const auto slow = slowValues.find(element.objectPath); slow != slowValues.end() && sleeps) {
                co_await sleeps->sleepFor(slow->second, {});
                // Looked up again after the sleep, so the answer is the value as it stands then,
                // including edits made during the wait.
                e = find(element);
                if (!e)
                    co_return std::nullopt;
            }
            co_return copyOf(e->value);
        case StringAttribute::selectedText:
            if (!e->selectedTextReadable)
                co_return std::nullopt;
            if (e->selectedTextOverride)
                co_return copyOf(e->selectedTextOverride);
            // With no override, the text is derived from value and selection, and is absent when
            // either is missing.
            if (e->value && e->selection)
                co_return cut(*e->value, *e->selection);
            co_return std::nullopt;
        }
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<bool>> isFocused(AccessibilityElement element) override {
        if (auto* e = find(element))
            co_return copyOf(e->focused);
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<std::vector<AccessibilityElement>>> children(AccessibilityElement element,
                                                                           std::size_t limit) override {
        auto* e = find(element);
        if (!e)
            co_return std::nullopt;
        // The limit trims a copy: 5 children with a limit of 2 return the first 2, and the element
        // keeps all 5.
        auto list = e->children;
        if (list.size() > limit)
            list.resize(limit);
        co_return list;
    }
    QCoro::Task<std::optional<TextRange>> selectedTextRange(AccessibilityElement element) override {
        if (caretGate) {
            // A copy is awaited, so a test may clear or replace caretGate while the read is
            // suspended. The selection is read only after the gate opens.
            const Resolution<> gate = *caretGate;
            co_await gate.value();
        }
        if (auto* e = find(element))
            co_return copyOf(e->selection);
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<ScreenRect>> frame(AccessibilityElement element) override {
        if (auto* e = find(element))
            co_return copyOf(e->frame);
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<bool>> isSelectedTextSettable(AccessibilityElement element) override {
        if (auto* e = find(element))
            co_return copyOf(e->settable);
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<std::string>> stringForRange(AccessibilityElement element, TextRange range) override {
        auto* e = find(element);
        if (!e || !e->value)
            co_return std::nullopt;
        co_return cut(*e->value, range);
    }
    QCoro::Task<bool> isWebContent(AccessibilityElement element) override {
        auto* e = find(element);
        // An unknown element answers false, as this call has no way to say absent.
        co_return e && e->web;
    }
    QCoro::Task<bool> secureInputActive() override {
        if (onSecureInputQuery)
            onSecureInputQuery();
        co_return copyOf(secureInput);
    }

    // The checks run in a fixed order, and the first that fails decides the result: missing
    // element or value, missing range, unexpected text, refusal by the element, then the job's
    // guard. Nothing is changed until all have passed.
    QCoro::Task<TextWriteResult> write(TextWrite job) override {
        if (beforeWrite)
            beforeWrite();
        if (writeGate) {
            const Resolution<> gate = *writeGate;
            co_await gate.value();
        }
        // Looked up only after the hook and the gate, so the checks see whatever the test changed
        // in the meantime.
        auto* e = find(job.element);
        if (!e || !e->value)
            co_return TextWriteResult::failed;
        // A job without a range replaces the current selection.
        const auto range = job.range ? job.range : e->selection;
        if (!range)
            co_return TextWriteResult::failed;
        const auto current = cut(*e->value, *range);
        // A range that cannot be cut counts as a mismatch when text was expected, and as a plain
        // failure otherwise.
        if (job.expectedText && current != job.expectedText)
            co_return TextWriteResult::textMismatch;
        if (!current || !e->settable.value_or(false) || e->refusesWrites)
            co_return TextWriteResult::failed;
        // Asked last, with no suspension between its answer and the change, so no other work on
        // the event loop can come between them.
        if (job.guard && !job.guard())
            co_return TextWriteResult::guardRefused;
        const auto shown = e->reformat ? e->reformat(job.text) : job.text;
        // Replaced as UTF-16 because the range counts those units: "é" is one unit there but two
        // bytes in UTF-8.
        auto u = offsets::toUtf16(*e->value);
        const auto inserted = offsets::toUtf16(shown);
        u.replace(static_cast<std::size_t>(range->location), static_cast<std::size_t>(range->length), inserted);
        e->value = offsets::toUtf8(u);
        ++writesMade;
        if (job.keepsCaret) {
            // As a text widget does: a caret after the new text moves along with it.
            if (e->selection && e->selection->location >= range->location + range->length)
                e->selection->location += static_cast<std::int64_t>(inserted.size()) - range->length;
            co_return TextWriteResult::written;
        }
        if (e->caretStaysPut)
            co_return TextWriteResult::caretNotPlaced;
        // The caret lands after the text as the editor shows it: 6 units written at location 6 put
        // it at 12, with nothing selected.
        e->selection = TextRange{range->location + static_cast<std::int64_t>(inserted.size()), 0};
        co_return TextWriteResult::written;
    }

private:
    // Returns null for an unknown element, which the port's calls turn into an absent, false or
    // failed answer.
    FakeElement* find(const AccessibilityElement& id) {
        const auto found = elements_.find(id);
        return found == elements_.end() ? nullptr : &found->second;
    }
    // Cuts by UTF-16 range and returns UTF-8, or nothing when the helper yields no piece for the
    // range.
    static std::optional<std::string> cut(const std::string& value, TextRange range) {
        const auto piece = offsets::substring(offsets::toUtf16(value), range);
        if (!piece)
            return std::nullopt;
        return offsets::toUtf8(*piece);
    }

    // Pointers and references to elements stay valid when others are added, so a hook may call
    // add() while a call holds one.
    std::unordered_map<AccessibilityElement, FakeElement> elements_;
};

} // namespace tolvane::testing
