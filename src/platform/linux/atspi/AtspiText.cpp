// Attributes, text and the write job of the AT-SPI connection.
#include <atspi/atspi.h>

#include <chrono>
#include <thread>

#include "base/Text.h"
#include "platform/linux/atspi/AtspiConnection.h"

namespace tolvane {

namespace {

// How long an edit may take to show on the accessibility bus once the field took it.
constexpr auto kEditShowsTick = std::chrono::milliseconds(20);
constexpr int kEditShowsTries = 50;

constexpr std::int64_t kMaxTextUnits = 4 << 20;

struct ErrorSink {
    GError* error = nullptr;
    ~ErrorSink() {
        if (error)
            g_error_free(error);
    }
    GError** operator&() { return &error; }
    bool failed() const { return error != nullptr; }
};

template <class T> struct Ref {
    T* p = nullptr;
    explicit Ref(T* object) : p(object) {}
    ~Ref() {
        if (p)
            g_object_unref(p);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    explicit operator bool() const { return p != nullptr; }
};

std::optional<std::string> taken(gchar* text) {
    if (!text)
        return std::nullopt;
    std::string value(text);
    g_free(text);
    return text::repairedUtf8(value);
}

std::string roleName(AtspiRole role, bool multiLine) {
    switch (role) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_SPIN_BUTTON:
        return "AXTextField";
    case ATSPI_ROLE_TEXT:
        return multiLine ? "AXTextArea" : "AXTextField";
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_TERMINAL:
        return "AXTextArea";
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
        return "AXWindow";
    case ATSPI_ROLE_APPLICATION:
        return "AXApplication";
    case ATSPI_ROLE_PUSH_BUTTON:
        return "AXButton";
    default:
        return "AXGroup";
    }
}

} // namespace

std::string AtspiConnection::toolkitOf(AtspiAccessible* accessible) {
    // Only the application object answers; remembered per bus name.
    auto* object = ATSPI_OBJECT(accessible);
    const std::string bus = object->app && object->app->bus_name ? object->app->bus_name : "";
    if (const auto known = toolkits_.find(bus); known != toolkits_.end())
        return known->second;
    ErrorSink error;
    Ref<AtspiAccessible> application(atspi_accessible_get_application(accessible, &error));
    std::string name;
    if (application) {
        ErrorSink nameError;
        gchar* toolkit = atspi_accessible_get_toolkit_name(application.p, &nameError);
        name = toolkit ? toolkit : "";
        g_free(toolkit);
    }
    if (!name.empty())
        toolkits_[bus] = name;
    return name;
}

offsets::OffsetUnit AtspiConnection::unitOf(AtspiAccessible* accessible) {
    // Qt counts offsets and lengths in UTF-16 units; GTK and the interface itself count
    // code points (and take insertion lengths in bytes).
    return toolkitOf(accessible).rfind("Qt", 0) == 0 ? offsets::OffsetUnit::utf16 : offsets::OffsetUnit::codePoints;
}

std::optional<AtspiConnection::FieldText> AtspiConnection::readFieldText(AtspiAccessible* accessible) {
    Ref<AtspiText> textInterface(atspi_accessible_get_text_iface(accessible));
    if (!textInterface)
        return std::nullopt;
    ErrorSink countError;
    const gint count = atspi_text_get_character_count(textInterface.p, &countError);
    if (countError.failed() || count < 0 || count > kMaxTextUnits)
        return std::nullopt;
    ErrorSink textError;
    const auto value = taken(atspi_text_get_text(textInterface.p, 0, count, &textError));
    if (textError.failed() || !value)
        return std::nullopt;
    FieldText field{offsets::toUtf16(*value), unitOf(accessible)};
    // The toolkit's own count settles which unit it uses; text beyond U+FFFF is the only
    // text that can tell them apart, and a contradiction leaves ranges unreadable.
    if (!offsets::characterCountAgrees(field.value, count, field.unit))
        return std::nullopt;
    return field;
}

std::optional<TextRange> AtspiConnection::selectionOf(AtspiAccessible* accessible, const FieldText& field) {
    Ref<AtspiText> textInterface(atspi_accessible_get_text_iface(accessible));
    if (!textInterface)
        return std::nullopt;
    std::int64_t start = 0;
    std::int64_t end = 0;
    ErrorSink countError;
    const gint selections = atspi_text_get_n_selections(textInterface.p, &countError);
    if (!countError.failed() && selections > 0) {
        ErrorSink error;
        AtspiRange* range = atspi_text_get_selection(textInterface.p, 0, &error);
        if (!range || error.failed()) {
            g_free(range);
            return std::nullopt;
        }
        start = std::min(range->start_offset, range->end_offset);
        end = std::max(range->start_offset, range->end_offset);
        g_free(range);
    } else {
        ErrorSink error;
        start = end = atspi_text_get_caret_offset(textInterface.p, &error);
        if (error.failed())
            return std::nullopt;
    }
    const auto s = offsets::toUtf16Offset(field.value, start, field.unit);
    const auto e = offsets::toUtf16Offset(field.value, end, field.unit);
    if (!s || !e)
        return std::nullopt;
    return TextRange{*s, *e - *s};
}

std::optional<std::string> AtspiConnection::stringAttribute(const AccessibilityElement& element,
                                                            StringAttribute attribute) {
    auto* accessible = lookup(element);
    if (!accessible)
        return std::nullopt;
    ErrorSink error;
    switch (attribute) {
    case StringAttribute::role: {
        const auto role = atspi_accessible_get_role(accessible, &error);
        if (error.failed())
            return std::nullopt;
        return roleName(role, hasState(accessible, ATSPI_STATE_MULTI_LINE));
    }
    case StringAttribute::subrole: {
        const auto role = atspi_accessible_get_role(accessible, &error);
        if (!error.failed() && role == ATSPI_ROLE_PASSWORD_TEXT)
            return std::string("AXSecureTextField");
        if (!error.failed() && role == ATSPI_ROLE_TERMINAL)
            return std::string("AXTerminal");
        return std::nullopt;
    }
    case StringAttribute::title:
        return taken(atspi_accessible_get_name(accessible, &error));
    case StringAttribute::url:
        // Only browsers have addresses, and the ones we paste into publish none here.
        return std::nullopt;
    case StringAttribute::value: {
        const auto field = readFieldText(accessible);
        if (!field)
            return std::nullopt;
        return offsets::toUtf8(field->value);
    }
    case StringAttribute::selectedText: {
        const auto field = readFieldText(accessible);
        if (!field)
            return std::nullopt;
        const auto range = selectionOf(accessible, *field);
        if (!range)
            return std::nullopt;
        const auto piece = offsets::substring(field->value, *range);
        if (!piece)
            return std::nullopt;
        return offsets::toUtf8(*piece);
    }
    }
    return std::nullopt;
}

std::optional<bool> AtspiConnection::isFocused(const AccessibilityElement& element) {
    auto* accessible = lookup(element);
    if (!accessible)
        return std::nullopt;
    return hasState(accessible, ATSPI_STATE_FOCUSED);
}

std::optional<std::vector<AccessibilityElement>> AtspiConnection::children(const AccessibilityElement& element,
                                                                          std::size_t limit) {
    auto* accessible = lookup(element);
    if (!accessible)
        return std::nullopt;
    ErrorSink error;
    const int count = atspi_accessible_get_child_count(accessible, &error);
    if (error.failed() || count < 0)
        return std::nullopt;
    std::vector<AccessibilityElement> list;
    for (int i = 0; i < count && list.size() < limit; ++i) {
        ErrorSink childError;
        Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(accessible, i, &childError));
        if (child)
            list.push_back(remember(child.p));
    }
    return list;
}

std::optional<TextRange> AtspiConnection::selectedTextRange(const AccessibilityElement& element) {
    auto* accessible = lookup(element);
    if (!accessible)
        return std::nullopt;
    const auto field = readFieldText(accessible);
    if (!field)
        return std::nullopt;
    return selectionOf(accessible, *field);
}

std::optional<ScreenRect> AtspiConnection::frame(const AccessibilityElement& element) {
    auto* accessible = lookup(element);
    if (!accessible)
        return std::nullopt;
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(accessible));
    if (!component)
        return std::nullopt;
    ErrorSink error;
    AtspiRect* rect = atspi_component_get_extents(component.p, ATSPI_COORD_TYPE_SCREEN, &error);
    if (!rect || error.failed()) {
        g_free(rect);
        return std::nullopt;
    }
    ScreenRect frame{double(rect->x), double(rect->y), double(rect->width), double(rect->height)};
    g_free(rect);
    return frame;
}

std::optional<bool> AtspiConnection::isSelectedTextSettable(const AccessibilityElement& element) {
    auto* accessible = lookup(element);
    if (!accessible)
        return std::nullopt;
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible));
    // Qt writes into a read-only line edit through the interface, so the states decide.
    return editable && hasState(accessible, ATSPI_STATE_EDITABLE) && !hasState(accessible, ATSPI_STATE_READ_ONLY);
}

std::optional<std::string> AtspiConnection::stringForRange(const AccessibilityElement& element, TextRange range) {
    auto* accessible = lookup(element);
    if (!accessible)
        return std::nullopt;
    const auto field = readFieldText(accessible);
    if (!field)
        return std::nullopt;
    const auto piece = offsets::substring(field->value, range);
    if (!piece)
        return std::nullopt;
    return offsets::toUtf8(*piece);
}

bool AtspiConnection::isWebContent(const AccessibilityElement& element) {
    auto* accessible = lookup(element);
    if (!accessible)
        return false;
    // Firefox (Gecko) takes an accessibility edit, reports it done and leaves its page's field
    // as it was; Chromium shows most pages' fields only to a screen reader. Both take a paste.
    const auto toolkit = toolkitOf(accessible);
    return toolkit == "Chromium" || toolkit == "Gecko";
}

bool AtspiConnection::secureInputActive() {
    Ref<AtspiAccessible> focused(stillFocused());
    if (!focused)
        return false;
    ErrorSink error;
    return atspi_accessible_get_role(focused.p, &error) == ATSPI_ROLE_PASSWORD_TEXT && !error.failed();
}

bool AtspiConnection::userTypedAfter(AtspiAccessible* accessible, const FieldText& before, TextRange range,
                                     const std::u16string& inserted, int caret) {
    auto written = before.value;
    written.replace(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length), inserted);
    const auto now = readFieldText(accessible);
    if (!now || now->value.size() <= written.size())
        return false;
    Ref<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    if (!text)
        return false;
    ErrorSink error;
    return atspi_text_get_caret_offset(text.p, &error) > caret && !error.failed();
}

TextWriteResult AtspiConnection::write(const TextWrite& job) {
    auto* accessible = lookup(job.element);
    if (!accessible)
        return TextWriteResult::failed;
    // Gecko reports every edit of its pages' fields done and shows none: asking would only wait
    // the whole second for nothing.
    if (toolkitOf(accessible) == "Gecko")
        return TextWriteResult::failed;
    const auto field = readFieldText(accessible);
    if (!field)
        return job.expectedText ? TextWriteResult::textMismatch : TextWriteResult::failed;
    const auto range = job.range ? job.range : selectionOf(accessible, *field);
    const auto current = range ? offsets::substring(field->value, *range) : std::nullopt;
    if (job.expectedText && (!current || offsets::toUtf8(*current) != *job.expectedText))
        return TextWriteResult::textMismatch;
    if (!current || !isSelectedTextSettable(job.element).value_or(false))
        return TextWriteResult::failed;
    if (job.guard && !job.guard())
        return TextWriteResult::guardRefused;

    const auto start = offsets::fromUtf16(field->value, range->location, field->unit);
    const auto end = offsets::fromUtf16(field->value, range->location + range->length, field->unit);
    if (!start || !end)
        return TextWriteResult::failed;
    const auto inserted = offsets::toUtf16(job.text);
    const auto insertedUnits = *offsets::fromUtf16(inserted, static_cast<std::int64_t>(inserted.size()), field->unit);
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible));
    Ref<AtspiText> textInterface(atspi_accessible_get_text_iface(accessible));
    // Insert after the selection first and delete it second: a write that stops half way
    // leaves the user's text in place.
    if (!inserted.empty()) {
        ErrorSink error;
        const auto utf8 = offsets::toUtf8(inserted);
        const bool ok = atspi_editable_text_insert_text(editable.p, static_cast<gint>(*end), utf8.c_str(),
                                                        static_cast<gint>(offsets::insertionLength(inserted, field->unit)),
                                                        &error);
        // A browser applies the edit in its page's process and shows it on the bus a moment later.
        auto after = readFieldText(accessible);
        for (int wait = 0;
             ok && !error.failed() && after && after->value == field->value && wait < kEditShowsTries;
             ++wait) {
            std::this_thread::sleep_for(kEditShowsTick);
            after = readFieldText(accessible);
        }
        if (!ok || error.failed() || !after || after->value == field->value)
            return TextWriteResult::failed;
    }
    if (*end > *start) {
        ErrorSink error;
        const bool ok = atspi_editable_text_delete_text(editable.p, static_cast<gint>(*start), static_cast<gint>(*end), &error);
        if (!ok || error.failed()) {
            ErrorSink undoError;
            atspi_editable_text_delete_text(editable.p, static_cast<gint>(*end), static_cast<gint>(*end + insertedUnits),
                                            &undoError);
            return TextWriteResult::failed;
        }
    }
    if (job.keepsCaret)
        return TextWriteResult::written;
    // A key the user pressed there while the text went in (a busy computer takes seconds over
    // the write) moved the caret on from it: it stays where they put it, or their next keys
    // would land inside what they already typed.
    if (job.guard && !job.guard())
        return TextWriteResult::written;
    const auto caret = static_cast<gint>(*start + insertedUnits);
    // The key can reach the field before the key monitor's word of it reaches the guard: a field
    // grown past what the write left, its caret past the write's end, is the user typing on.
    if (userTypedAfter(accessible, *field, *range, inserted, caret))
        return TextWriteResult::written;
    ErrorSink caretError;
    const bool placed = atspi_text_set_caret_offset(textInterface.p, caret, &caretError);
    if (!placed || caretError.failed())
        return TextWriteResult::caretNotPlaced;
    for (int wait = 0; wait < kEditShowsTries; ++wait) {
        ErrorSink readError;
        if (atspi_text_get_caret_offset(textInterface.p, &readError) == caret || readError.failed())
            break;
        std::this_thread::sleep_for(kEditShowsTick);
    }
    return TextWriteResult::written;
}

} // namespace tolvane
