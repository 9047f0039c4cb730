#include "context/AccessibilityContextReader.h"

#include <algorithm>

#include <unistd.h>

#include "base/Text.h"
#include "context/BrowserEngine.h"
#include "context/TextArithmetic.h"
#include "context/WindowIdentityResolver.h"
#include "model/WendralError.h"

namespace tolvane {

namespace {

constexpr int kMaxSearchDepth = 48;
constexpr std::size_t kMaxSearchVisits = 2500;
constexpr std::size_t kContextBudget = 6000;

std::optional<std::string> firstCharacters(const std::optional<std::string>& text, std::size_t limit) {
    if (!text)
        return std::nullopt;
    return text::truncatedToGraphemeCount(*text, limit);
}

} // namespace

AccessibilityContextReader::AccessibilityContextReader(std::shared_ptr<AccessibilityPort> accessibility,
                                                       std::shared_ptr<WindowListPort> windows,
                                                       std::shared_ptr<WallClockSource> clock)
    : accessibility_(std::move(accessibility)), windows_(std::move(windows)), clock_(std::move(clock)),
      ownProcess_(static_cast<std::int32_t>(::getpid())) {}

QCoro::Task<CaptureApplication> AccessibilityContextReader::checkCapturePrivacy(std::vector<AppExclusion> exclusions) {
    if (!co_await accessibility_->isTrusted())
        throw WendralError::permissionDenied("Accessibility");
    auto application = co_await focusedApplicationElement();
    auto pid = application ? (co_await accessibility_->processIdentifier(*application)).value_or(0) : 0;
    const auto hidden = co_await windowOffTheBus(application ? std::optional(pid) : std::nullopt);
    if (!application && !hidden) {
        // Our own windows take text only in a field the bus shows.
        if (const auto active = windows_->activeWindow(); active && active->ownerProcess == ownProcess_)
            throw WendralError::noFocusedElement();
        // Nothing the desktop shows has the focus (a Wayland window the bus does not see): the
        // take is recorded all the same and waits on the clipboard.
        co_return CaptureApplication{AccessibilityElement{}, 0, std::nullopt};
    }
    if (hidden)
        pid = hidden->ownerProcess;
    auto bundle = windows_->applicationIdentifier(pid);
    if (bundle) {
        if (const auto exclusion = exclusionFor(exclusions, *bundle); exclusion && exclusion->blocksDictation)
            throw WendralError::dictationExcluded(exclusion->displayName);
    }
    // Nothing inside that window can be seen, a password field included.
    if (hidden)
        co_return CaptureApplication{AccessibilityElement{}, pid, std::move(bundle)};
    const auto focused = co_await accessibility_->elementAttribute(*application, ElementAttribute::focusedUIElement);
    if (focused) {
        const auto subrole = co_await accessibility_->stringAttribute(*focused, StringAttribute::subrole);
        if (subrole == kSecureTextFieldSubrole)
            throw WendralError::secureField();
    }
    if (pid == ownProcess_ && !co_await ownFocusedField(*application))
        throw WendralError::noFocusedElement();
    co_return CaptureApplication{*application, pid, std::move(bundle)};
}

QCoro::Task<std::optional<AccessibilityElement>>
AccessibilityContextReader::ownFocusedField(AccessibilityElement application) {
    // Our own windows take text only in a field of their own that has the focus; a button,
    // a list or the window itself is no target, whatever field lies elsewhere in it.
    const auto focused =
        co_await accessibility_->elementAttribute(application, ElementAttribute::focusedUIElement);
    if (!focused || !co_await isEditableElement(*focused))
        co_return std::nullopt;
    co_return focused;
}

QCoro::Task<std::optional<WindowListEntry>>
AccessibilityContextReader::windowOffTheBus(std::optional<std::int32_t> accessibleProcess) {
    const auto active = windows_->activeWindow();
    if (!active || active->ownerProcess <= 0 || active->ownerProcess == ownProcess_ ||
        active->ownerProcess == accessibleProcess)
        co_return std::nullopt;
    // A window the bus knows is read there; the window manager is asked only for the rest. The
    // keyboard is where the window manager says: a focus the bus still names in another program
    // (the field left behind in a browser) is not where the user types now.
    if (co_await accessibility_->applicationForProcess(active->ownerProcess))
        co_return std::nullopt;
    co_return active;
}

QCoro::Task<FocusedTargetRef> AccessibilityContextReader::captureFocusedTarget(CaptureApplication application) {
    if (application.application == AccessibilityElement{})
        co_return makeOffBusWindowTarget(application);
    if (application.processIdentifier == ownProcess_) {
        const auto field = co_await ownFocusedField(application.application);
        if (!field)
            throw WendralError::noFocusedElement();
        co_return co_await makeEditableTarget(application.application, *field);
    }
    if (cachedEditableElement_ && cachedEditableElement_->first == application.processIdentifier) {
        const auto cached = cachedEditableElement_->second;
        if (co_await isEditableElement(cached))
            co_return co_await makeEditableTarget(application.application, cached);
    }
    const auto profile = compatibilityProfile(application.bundleIdentifier);
    const bool windowPaste = profile && profile->allowsVerifiedWindowPaste;
    if (windowPaste) {
        const auto focused =
            co_await accessibility_->elementAttribute(application.application, ElementAttribute::focusedUIElement);
        if (focused) {
            if (co_await accessibility_->stringAttribute(*focused, StringAttribute::subrole) == kSecureTextFieldSubrole)
                throw WendralError::secureField();
            if (co_await isEditableElement(*focused))
                co_return co_await makeEditableTarget(application.application, *focused);
            co_return co_await makeWindowTarget(application, PasteShortcut::controlV);
        }
    }
    const auto portrait = windows_->portrait(application.processIdentifier);
    const bool terminalProgram =
        runsTerminal(portrait, windows_->entryNamesTerminal(application.processIdentifier));
    // A terminal's screen is a shell's, not a field: its window takes the terminal's paste. A
    // one-line field of a terminal program (a dialog's) is a field like any other.
    const auto element = co_await focusedEditableElement(application.application);
    if (element) {
        // Plain statements: GCC 12 mishandles temporaries of a co_await inside a condition.
        const auto subrole = co_await accessibility_->stringAttribute(*element, StringAttribute::subrole);
        std::optional<std::string> role;
        if (terminalProgram)
            role = co_await accessibility_->stringAttribute(*element, StringAttribute::role);
        if (subrole == kTerminalSubrole || (terminalProgram && role != "AXTextField"))
            co_return co_await makeWindowTarget(application, PasteShortcut::controlShiftV);
        auto target = co_await makeEditableTarget(application.application, *element);
        // Firefox names its page's body as the focus when no field has the caret. Chromium's
        // pages are not told apart so: a field there the bus cannot see may well take the paste.
        const bool editable = co_await isEditableElement(*element);
        const bool web = !editable && co_await accessibility_->isWebContent(*element);
        if (web && !runsBrowserEngine(portrait)) {
            auto body = std::make_shared<FocusedTarget>(*target);
            body->focusInNoField = true;
            co_return body;
        }
        co_return target;
    }
    if (terminalProgram)
        co_return co_await makeWindowTarget(application, PasteShortcut::controlShiftV);
    if (windowPaste)
        co_return co_await makeWindowTarget(application, PasteShortcut::controlV);
    // Chromium and Electron show the fields of their pages only to a screen reader they
    // recognise: their window is the target. On X11 the text is pasted there; a Wayland window
    // no paste reaches gets it on the clipboard for the user's own paste.
    if (co_await accessibility_->isWebContent(application.application) || runsBrowserEngine(portrait))
        co_return co_await makeWindowTarget(application, PasteShortcut::controlV);
    // A window that shows no field is no reason to lose the take: it waits on the clipboard.
    co_return makeOffBusWindowTarget(application);
}

FocusedTargetRef AccessibilityContextReader::makeOffBusWindowTarget(const CaptureApplication& application) {
    const auto active = windows_->activeWindow();
    if (!active || application.processIdentifier <= 0 || active->ownerProcess != application.processIdentifier)
        return makeClipboardTarget(application);
    cachedEditableElement_.reset();
    auto target = std::make_shared<FocusedTarget>();
    // A Wayland window has no number of ours: without one the paste takes the Wayland road.
    if (active->waylandWindow) {
        target->element = offBusWaylandWindowElement(active->ownerProcess);
    } else {
        target->element = offBusWindowElement(active->number);
        target->windowIdentifier = active->number;
    }
    target->role = "AXWindow";
    target->processIdentifier = application.processIdentifier;
    target->bundleIdentifier = application.bundleIdentifier;
    target->elementSignature = elementSignature(target->processIdentifier, target->element, target->role, target->subrole);
    target->kind = FocusedTargetKind::opaqueEditorWindow;
    const auto portrait = windows_->portrait(application.processIdentifier);
    target->pastesNoClipboard = pastesPrimaryOnly(portrait);
    // A program whose keys paste only the primary selection is pasted into by its own key for
    // it, where its X window is known.
    if (target->pastesNoClipboard && target->windowIdentifier)
        target->pasteShortcut = PasteShortcut::shiftInsert;
    else if (runsTerminal(portrait, windows_->entryNamesTerminal(application.processIdentifier)))
        target->pasteShortcut = PasteShortcut::controlShiftV;
    else if (!runsBrowserEngine(portrait))
        target->pasteShortcut.reset();
    target->capturedAt = clock_->now();
    return target;
}

FocusedTargetRef AccessibilityContextReader::makeClipboardTarget(const CaptureApplication& application) {
    cachedEditableElement_.reset();
    auto target = std::make_shared<FocusedTarget>();
    target->role = "AXWindow";
    target->processIdentifier = application.processIdentifier;
    target->bundleIdentifier = application.bundleIdentifier;
    target->elementSignature = elementSignature(target->processIdentifier, target->element, target->role, target->subrole);
    target->kind = FocusedTargetKind::opaqueEditorWindow;
    target->pasteShortcut.reset();
    target->capturedAt = clock_->now();
    return target;
}

QCoro::Task<FocusedTargetRef> AccessibilityContextReader::makeWindowTarget(CaptureApplication application,
                                                                           PasteShortcut shortcut) {
    const auto window =
        co_await accessibility_->elementAttribute(application.application, ElementAttribute::focusedWindow);
    if (!window) {
        // The bus names no window of it: the window manager's active one, if it is the program's.
        auto offBus = std::make_shared<FocusedTarget>(*makeOffBusWindowTarget(application));
        if (offBus->windowIdentifier)
            offBus->pasteShortcut = shortcut;
        co_return offBus;
    }
    cachedEditableElement_.reset();
    auto target = std::make_shared<FocusedTarget>();
    target->windowIdentifier = co_await resolveWindow(application.processIdentifier, *window);
    target->role = co_await accessibility_->stringAttribute(*window, StringAttribute::role);
    target->subrole = co_await accessibility_->stringAttribute(*window, StringAttribute::subrole);
    target->element = *window;
    target->processIdentifier = application.processIdentifier;
    target->bundleIdentifier = application.bundleIdentifier;
    target->elementSignature = elementSignature(target->processIdentifier, *window, target->role, target->subrole);
    target->kind = FocusedTargetKind::opaqueEditorWindow;
    target->pasteShortcut = shortcut;
    target->capturedAt = clock_->now();
    co_return target;
}

QCoro::Task<FocusedTargetRef> AccessibilityContextReader::makeEditableTarget(AccessibilityElement application,
                                                                             AccessibilityElement element) {
    auto target = std::make_shared<FocusedTarget>();
    target->element = element;
    target->processIdentifier = (co_await accessibility_->processIdentifier(element)).value_or(0);
    target->bundleIdentifier = windows_->applicationIdentifier(target->processIdentifier);
    target->role = co_await accessibility_->stringAttribute(element, StringAttribute::role);
    target->subrole = co_await accessibility_->stringAttribute(element, StringAttribute::subrole);
    const auto window = co_await accessibility_->elementAttribute(application, ElementAttribute::focusedWindow);
    if (window)
        target->windowIdentifier = co_await resolveWindow(target->processIdentifier, *window);
    target->elementSignature = elementSignature(target->processIdentifier, element, target->role, target->subrole);
    target->kind = FocusedTargetKind::editableElement;
    target->capturedAt = clock_->now();
    // Cached before the secure test on purpose: a secure element never passes
    // isEditableElement, so the cache can never hand it out.
    cachedEditableElement_ = std::make_pair(target->processIdentifier, element);
    if (target->isSecure())
        throw WendralError::secureField();
    co_return target;
}

QCoro::Task<std::optional<std::uint32_t>> AccessibilityContextReader::resolveWindow(std::int32_t pid,
                                                                                    AccessibilityElement window) {
    const auto title = co_await accessibility_->stringAttribute(window, StringAttribute::title);
    const auto frame = co_await accessibility_->frame(window);
    co_return WindowIdentityResolver::resolveWindowIdentifier(pid, title, frame, windows_->onScreenWindows());
}

QCoro::Task<bool> AccessibilityContextReader::isEditableElement(AccessibilityElement element) {
    if (!(co_await accessibility_->isFocused(element)).value_or(false))
        co_return false;
    const auto subrole = co_await accessibility_->stringAttribute(element, StringAttribute::subrole);
    if (subrole == kSecureTextFieldSubrole)
        co_return false;
    if ((co_await accessibility_->isSelectedTextSettable(element)).value_or(false))
        co_return true;
    const auto role = co_await accessibility_->stringAttribute(element, StringAttribute::role);
    co_return role == "AXTextField" || role == "AXTextArea";
}

QCoro::Task<std::optional<AccessibilityElement>>
AccessibilityContextReader::focusedEditableElement(AccessibilityElement application) {
    auto focused = co_await accessibility_->elementAttribute(application, ElementAttribute::focusedUIElement);
    if (focused)
        co_return focused;
    const auto window = co_await accessibility_->elementAttribute(application, ElementAttribute::focusedWindow);
    if (!window)
        co_return std::nullopt;
    co_return co_await findEditableDescendant(*window, 0, std::make_shared<SearchBudget>());
}

QCoro::Task<std::optional<AccessibilityElement>>
AccessibilityContextReader::findEditableDescendant(AccessibilityElement element, int depth,
                                                   std::shared_ptr<SearchBudget> budget) {
    if (depth >= kMaxSearchDepth || budget->visits >= kMaxSearchVisits)
        co_return std::nullopt;
    if (!budget->visited.insert(element.stableHash()).second)
        co_return std::nullopt;
    ++budget->visits;
    if (co_await isEditableElement(element))
        co_return element;
    // No list may outgrow what the rest of the search could still visit.
    const auto children =
        (co_await accessibility_->children(element, kMaxSearchVisits - budget->visits)).value_or(std::vector<AccessibilityElement>{});
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
        auto found = co_await findEditableDescendant(*child, depth + 1, budget);
        if (found)
            co_return found;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<AccessibilityElement>> AccessibilityContextReader::focusedApplicationElement() {
    // Raising an application's accessibility on demand has no counterpart here: AT-SPI
    // applications publish their tree whenever the bus runs.
    auto application = co_await accessibility_->focusedApplication();
    // The bus names the application it last saw take the focus, and a program that shows it no
    // field (Chromium's pages) never tells it: the window manager's active window says whose
    // the keyboard is now, when that program is on the bus too.
    if (const auto active = windows_->activeWindow();
        application && active && active->ownerProcess > 0 && active->ownerProcess != ownProcess_) {
        const auto pid = co_await accessibility_->processIdentifier(*application);
        if (pid != active->ownerProcess) {
            if (auto owner = co_await accessibility_->applicationForProcess(active->ownerProcess))
                co_return owner;
        }
    }
    if (application)
        co_return application;
    if (const auto pid = windows_->frontmostProcess())
        co_return co_await accessibility_->applicationForProcess(*pid);
    co_return std::nullopt;
}

QCoro::Task<bool> AccessibilityContextReader::isTargetStillFocused(FocusedTargetRef target) {
    // A program the bus does not see has the keyboard now, whatever focus the bus still names.
    if (co_await windowOffTheBus(target->processIdentifier))
        co_return false;
    if (isOffBusWindow(target->element)) {
        // Only the window manager sees this window: it must still be the active one.
        const auto active = windows_->activeWindow();
        if (!active || active->ownerProcess != target->processIdentifier)
            co_return false;
        co_return active->waylandWindow ? !target->windowIdentifier
                                        : active->number == target->windowIdentifier;
    }
    const auto application = co_await focusedApplicationElement();
    if (!application)
        co_return false;
    if ((co_await accessibility_->processIdentifier(*application)).value_or(0) != target->processIdentifier)
        co_return false;
    const auto window = co_await accessibility_->elementAttribute(*application, ElementAttribute::focusedWindow);
    if (target->windowIdentifier) {
        if (!window)
            co_return false;
        if (co_await resolveWindow(target->processIdentifier, *window) != target->windowIdentifier)
            co_return false;
    }
    std::optional<AccessibilityElement> current;
    if (target->kind == FocusedTargetKind::opaqueEditorWindow)
        current = window;
    else
        current = co_await focusedEditableElement(*application);
    co_return current && *current == target->element;
}

bool AccessibilityContextReader::isTargetWindowGone(const FocusedTarget& target) {
    if (!target.windowIdentifier)
        return false;
    const auto windows = windows_->onScreenWindows();
    if (!windows)
        return false;
    return std::none_of(windows->begin(), windows->end(),
                        [&](const WindowListEntry& entry) { return entry.number == *target.windowIdentifier; });
}

std::optional<bool> AccessibilityContextReader::isTargetWindowActive(const FocusedTarget& target) {
    const auto active = windows_->activeWindow();
    if (!active)
        return std::nullopt;
    if (target.windowIdentifier)
        return !active->waylandWindow && active->number == *target.windowIdentifier;
    // A target whose window the bus did not name is known by its program's.
    if (active->ownerProcess <= 0 || target.processIdentifier <= 0)
        return std::nullopt;
    return active->ownerProcess == target.processIdentifier;
}

std::optional<std::uint32_t> AccessibilityContextReader::activeWindowOfProcess(std::int32_t pid) {
    const auto active = windows_->activeWindow();
    if (!active || active->waylandWindow || pid <= 0 || active->ownerProcess != pid)
        return std::nullopt;
    return active->number;
}

QCoro::Task<DictationContext> AccessibilityContextReader::readFocusedContext(FocusedTargetRef target,
                                                                            std::vector<AppExclusion> exclusions) {
    if (target->isSecure())
        throw WendralError::secureField();
    if (target->bundleIdentifier) {
        if (const auto exclusion = exclusionFor(exclusions, *target->bundleIdentifier); exclusion && exclusion->blocksContext) {
            DictationContext context;
            context.targetBundleIdentifier = target->bundleIdentifier;
            co_return context;
        }
    }
    auto application = co_await accessibility_->applicationForProcess(target->processIdentifier);
    if (!application || isOffBusWindow(target->element)) {
        DictationContext context;
        context.targetBundleIdentifier = target->bundleIdentifier;
        if (isOffBusWindow(target->element))
            context.windowTitle = firstCharacters(offBusTitle(*target), 300);
        co_return context;
    }
    if (target->kind == FocusedTargetKind::editableElement)
        co_return co_await readElementContext(*application, target->element, target->bundleIdentifier);
    co_return co_await readWindowContext(*application, target->bundleIdentifier);
}

std::optional<std::string> AccessibilityContextReader::offBusTitle(const FocusedTarget& target) {
    if (target.windowIdentifier)
        return listedTitle(*target.windowIdentifier);
    // A Wayland window's title is the compositor's word for the active one.
    const auto active = windows_->activeWindow();
    if (!active || !active->waylandWindow || active->ownerProcess != target.processIdentifier)
        return std::nullopt;
    return active->title;
}

std::optional<std::string> AccessibilityContextReader::listedTitle(std::uint32_t window) {
    const auto windows = windows_->onScreenWindows();
    if (!windows)
        return std::nullopt;
    const auto found = std::find_if(windows->begin(), windows->end(),
                                    [window](const WindowListEntry& entry) { return entry.number == window; });
    return found == windows->end() ? std::nullopt : found->title;
}

QCoro::Task<DictationContext> AccessibilityContextReader::readElementContext(AccessibilityElement application,
                                                                            AccessibilityElement element,
                                                                            std::optional<std::string> bundleIdentifier) {
    std::optional<std::string> title;
    const auto window = co_await accessibility_->elementAttribute(application, ElementAttribute::focusedWindow);
    if (window)
        title = co_await accessibility_->stringAttribute(*window, StringAttribute::title);
    const auto url = co_await accessibility_->stringAttribute(element, StringAttribute::url);
    const auto selected = co_await accessibility_->stringAttribute(element, StringAttribute::selectedText);
    const auto value = co_await accessibility_->stringAttribute(element, StringAttribute::value);
    const auto range = co_await accessibility_->selectedTextRange(element);

    std::optional<std::string> before;
    std::optional<std::string> after;
    if (value && range) {
        if (const auto windows = fieldtext::contextWindows(*value, *range, 1500)) {
            before = windows->before;
            after = windows->after;
        }
    }
    std::optional<std::string> parts[] = {firstCharacters(title, 300), firstCharacters(url, 500),
                                          firstCharacters(selected, 4000), before, after};
    std::size_t budget = kContextBudget;
    for (auto& part : parts) {
        if (!part)
            continue;
        *part = text::truncatedToGraphemeCount(*part, budget);
        budget -= text::graphemeCount(*part);
        if (part->empty())
            part.reset();
    }
    DictationContext context;
    context.targetBundleIdentifier = std::move(bundleIdentifier);
    context.windowTitle = std::move(parts[0]);
    context.browserURL = std::move(parts[1]);
    context.selectedText = std::move(parts[2]);
    context.textBeforeCursor = std::move(parts[3]);
    context.textAfterCursor = std::move(parts[4]);
    co_return context;
}

QCoro::Task<DictationContext> AccessibilityContextReader::readWindowContext(AccessibilityElement application,
                                                                           std::optional<std::string> bundleIdentifier) {
    DictationContext context;
    context.targetBundleIdentifier = std::move(bundleIdentifier);
    const auto window = co_await accessibility_->elementAttribute(application, ElementAttribute::focusedWindow);
    if (window)
        context.windowTitle = firstCharacters(co_await accessibility_->stringAttribute(*window, StringAttribute::title), 300);
    co_return context;
}

} // namespace tolvane
