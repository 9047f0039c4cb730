// A small GTK 3 application for the desktop tests, the counterpart of QtFieldsApp: GTK
// counts accessibility offsets in code points where Qt counts UTF-16 units, so both run.
// Commands on stdin, one answer line each (texts as hex of UTF-8, offsets in UTF-16 units):
//   focus NAME | set NAME HEX CARET | select NAME START LENGTH | get NAME | quit
//   copy3 (a three-type clipboard) | copy HEX (plain text) | clipboard (every type, hex)
// Names: entry, view, readonly, password.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::map<std::string, GtkWidget*> fields;
GtkWidget* window = nullptr;
// Input read from stdin that does not yet form a whole line.
std::string pending;
std::vector<std::pair<std::string, std::string>> offered; // clipboard we own: (type, bytes)

// Two lowercase digits a byte, so "é" gives "c3a9". Empty input gives "-", which keeps a word in
// its place in the space-separated answer.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

// Reads digits in pairs and ignores an odd one at the end, so "-" yields an empty string.
// Characters that are not hex make std::stoi throw.
std::string unhex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// Code points of `utf8` ↔ UTF-16 units.
long utf16Of(const std::string& utf8, long points) {
    // Characters above U+FFFF take a surrogate pair: in "a👍b", 2 points are 3 units. Counting
    // stops at the end of the text if `points` runs past it.
    long units = 0;
    const char* p = utf8.c_str();
    for (long i = 0; i < points && *p; ++i) {
        units += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
        p = g_utf8_next_char(p);
    }
    return units;
}

long pointsOf(const std::string& utf8, long units) {
    long points = 0;
    const char* p = utf8.c_str();
    // An offset inside a surrogate pair moves past the whole character: in "a👍b", 2 units give 2
    // points, the same as 3 units.
    while (units > 0 && *p) {
        units -= g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
        p = g_utf8_next_char(p);
        ++points;
    }
    return points;
}

// std::endl flushes, which matters on a pipe: a buffered answer would leave the driver waiting.
void answer(const std::string& line) { std::cout << line << std::endl; }

// An entry's text belongs to the widget and is copied on return; the text buffer hands out a new
// string that must be freed here.
std::string textOf(GtkWidget* w) {
    if (GTK_IS_ENTRY(w))
        return gtk_entry_get_text(GTK_ENTRY(w));
    auto* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    std::string value = text;
    g_free(text);
    return value;
}

void selectRange(GtkWidget* w, long startPoints, long endPoints) {
    if (GTK_IS_ENTRY(w)) {
        gtk_editable_select_region(GTK_EDITABLE(w), static_cast<gint>(startPoints), static_cast<gint>(endPoints));
        return;
    }
    auto* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w));
    GtkTextIter start, end;
    gtk_text_buffer_get_iter_at_offset(buffer, &start, static_cast<gint>(startPoints));
    gtk_text_buffer_get_iter_at_offset(buffer, &end, static_cast<gint>(endPoints));
    // The first iterator becomes the insertion point, so the caret lands at the end of the range
    // and the anchor at its start.
    gtk_text_buffer_select_range(buffer, &end, &start);
}

// Converts GTK's code point offsets to UTF-16 and reports start and length. With the thumb
// selected in a focused "a👍b", points 1 to 2 give "value 61f09f918d62 1 2 focus 1".
std::string describe(GtkWidget* w) {
    const auto value = textOf(w);
    long start = 0, end = 0;
    if (GTK_IS_ENTRY(w)) {
        gint s = 0, e = 0;
        // False means nothing is selected; the caret's position then stands for both ends, giving
        // length 0.
        if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(w), &s, &e))
            s = e = gtk_editable_get_position(GTK_EDITABLE(w));
        start = s;
        end = e;
    } else {
        auto* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w));
        GtkTextIter s, e;
        gtk_text_buffer_get_selection_bounds(buffer, &s, &e);
        start = gtk_text_iter_get_offset(&s);
        end = gtk_text_iter_get_offset(&e);
    }
    std::ostringstream out;
    out << "value " << hex(value) << " " << utf16Of(value, start) << " " << utf16Of(value, end) - utf16Of(value, start)
        << " focus " << (gtk_widget_has_focus(w) ? 1 : 0);
    return out.str();
}

// GTK calls this when someone asks for the clipboard's contents, not when it is claimed. `index`
// is the number own() gave the type, which is its position in `offered`.
void provide(GtkClipboard*, GtkSelectionData* data, guint index, gpointer) {
    if (index >= offered.size())
        return;
    const auto& [type, bytes] = offered[index];
    gtk_selection_data_set(data, gdk_atom_intern(type.c_str(), FALSE), 8,
                           reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
}

void own(std::vector<std::pair<std::string, std::string>> items) {
    // The bytes are read later by provide(), so they must outlive this call, and the target
    // entries below point at the type names held here.
    offered = std::move(items);
    std::vector<GtkTargetEntry> targets;
    for (std::size_t i = 0; i < offered.size(); ++i)
        targets.push_back(GtkTargetEntry{const_cast<gchar*>(offered[i].first.c_str()), 0, static_cast<guint>(i)});
    gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets.data(),
                                static_cast<guint>(targets.size()), provide, nullptr, nullptr);
}

void dumpClipboard() {
    auto* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GdkAtom* targets = nullptr;
    gint count = 0;
    std::ostringstream out;
    out << "clipboard";
    // The waiting calls run the main loop until the clipboard's owner answers. If no types are on
    // offer, the answer is the bare word "clipboard".
    if (gtk_clipboard_wait_for_targets(clipboard, &targets, &count)) {
        std::map<std::string, std::string> sorted;
        for (gint i = 0; i < count; ++i) {
            gchar* name = gdk_atom_name(targets[i]);
            const std::string type = name;
            g_free(name);
            // These targets serve the selection protocol itself and carry no copied content.
            if (type == "TARGETS" || type == "TIMESTAMP" || type == "MULTIPLE" || type == "SAVE_TARGETS")
                continue;
            GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, targets[i]);
            if (!data)
                continue;
            const gint length = gtk_selection_data_get_length(data);
            const auto* bytes = gtk_selection_data_get_data(data);
            // A length of zero or less is recorded as empty and printed as "-". The map sorts by
            // type name, so the answer does not depend on the order in which the owner lists its
            // types.
            sorted[type] = length > 0 ? std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)) : "";
            gtk_selection_data_free(data);
        }
        g_free(targets);
        for (const auto& [type, bytes] : sorted)
            out << " " << type << "=" << hex(bytes);
    }
    answer(out.str());
}

void run(const std::string& line) {
    std::istringstream command(line);
    std::string verb, name;
    command >> verb >> name;
    if (verb == "quit") {
        answer("ok");
        gtk_main_quit();
        return;
    }
    if (verb == "copy3") {
        // The text mixes a two-byte and a four-byte character. The last item needs its explicit
        // length of 4, since it begins with a NUL byte that would otherwise end the string.
        own({{"text/plain;charset=utf-8", "user copy \xC3\xA9 \xF0\x9F\x91\x8D"},
             {"text/html", "<b>user</b> copy"},
             {"application/x-tolvane-test", std::string("\x00\x01\xFF\x7F", 4)}});
        answer("ok");
        return;
    }
    if (verb == "copy") {
        const auto text = unhex(name);
        own({{"UTF8_STRING", text}, {"text/plain;charset=utf-8", text}});
        answer("ok");
        return;
    }
    if (verb == "clipboard") {
        dumpClipboard();
        return;
    }
    const auto field = fields.find(name);
    // The field is looked up before the remaining verbs, so an unknown verb without a valid name
    // is answered as an unknown field.
    if (field == fields.end()) {
        answer("error unknown field");
        return;
    }
    GtkWidget* w = field->second;
    if (verb == "focus") {
        // A widget has the focus only while its window does, so the window is presented too. "ok"
        // means both were requested; `get` tells whether the focus has arrived.
        gtk_window_present(GTK_WINDOW(window));
        gtk_widget_grab_focus(w);
        answer("ok");
    } else if (verb == "set") {
        std::string value;
        long caret = 0;
        command >> value >> caret;
        const auto text = value == "-" ? std::string() : unhex(value);
        if (GTK_IS_ENTRY(w))
            gtk_entry_set_text(GTK_ENTRY(w), text.c_str());
        else
            gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w)), text.c_str(), -1);
        // The caret is converted against the new text, after it has been set, as the old text
        // could have a different mix of characters.
        const long at = pointsOf(text, caret);
        selectRange(w, at, at);
        answer("ok");
    } else if (verb == "select") {
        long start = 0, length = 0;
        command >> start >> length;
        const auto text = textOf(w);
        // Both ends are converted from the start of the text, because a length in units depends on
        // the characters it covers: in "a👍b", start 1 and length 2 become points 1 to 2.
        selectRange(w, pointsOf(text, start), pointsOf(text, start + length));
        answer("ok");
    } else if (verb == "get") {
        answer(describe(w));
    } else {
        answer("error unknown command");
    }
}

// Handles whatever one read returns, which may be several commands or part of one; the remainder
// waits in `pending`. End of input or a read error quits the main loop, and FALSE removes the
// watch.
gboolean onInput(GIOChannel* channel, GIOCondition, gpointer) {
    char buffer[4096];
    const auto n = ::read(g_io_channel_unix_get_fd(channel), buffer, sizeof buffer);
    if (n <= 0) {
        gtk_main_quit();
        return FALSE;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
        const auto line = pending.substr(0, newline);
        pending.erase(0, newline + 1);
        run(line);
    }
    return TRUE;
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Tolvane GTK fields");
    gtk_window_set_default_size(GTK_WINDOW(window), 500, 400);
    auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_container_add(GTK_CONTAINER(window), box);
    auto* entry = gtk_entry_new();
    auto* view = gtk_text_view_new();
    auto* readOnly = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(readOnly), "do not touch");
    // This stops edits by the user only; the `set` command can still change the text.
    gtk_editable_set_editable(GTK_EDITABLE(readOnly), FALSE);
    auto* password = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
    gtk_widget_set_size_request(view, 400, 200);
    for (GtkWidget* w : {entry, view, readOnly, password})
        gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);
    fields = {{"entry", entry}, {"view", view}, {"readonly", readOnly}, {"password", password}};
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    auto* channel = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(channel, G_IO_IN, onInput, nullptr);
    // Printed once the fields exist, the window has been shown and stdin is watched, so a driver
    // that waits for this line can send commands at once and knows the process id.
    std::cout << "ready " << getpid() << std::endl;
    gtk_main();
    return 0;
}
