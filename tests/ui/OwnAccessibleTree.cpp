/*
 * Walks the accessibility bus from the desktop down to the application with this process's id,
 * then flattens its objects into a list. References obtained on the way are released here and
 * strings are copied, so the returned nodes don't depend on the bus objects.
 */
#include "OwnAccessibleTree.h"

#include <atspi/atspi.h>
#include <unistd.h>

namespace tolvane::testing {

namespace {

// Takes ownership of `text` and frees it; null becomes an empty string, since std::string cannot
// be built from a null pointer.
std::string takeString(gchar* text) {
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

void collect(AtspiAccessible* node, int depth, std::vector<AccessibleNode>& into) {
    // The application is depth 0, so at most 61 levels are read.
    if (!node || depth > 60)
        return;
    AccessibleNode found;
    found.role = takeString(atspi_accessible_get_role_name(node, nullptr));
    found.name = takeString(atspi_accessible_get_name(node, nullptr));
    found.description = takeString(atspi_accessible_get_description(node, nullptr));
    if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
        found.text = takeString(atspi_text_get_text(text, 0, -1, nullptr));
        g_object_unref(text);
    }
    if (AtspiStateSet* states = atspi_accessible_get_state_set(node)) {
        found.checked = atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
        found.selected = atspi_state_set_contains(states, ATSPI_STATE_SELECTED);
        g_object_unref(states);
    }
    // Added before the children are visited, so a parent precedes its descendants.
    into.push_back(found);
    const gint count = atspi_accessible_get_child_count(node, nullptr);
    // Index 499 is the last child read, however many the node reports.
    for (gint i = 0; i < count && i < 500; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        collect(child, depth + 1, into);
        if (child)
            g_object_unref(child);
    }
}

} // namespace

std::vector<AccessibleNode> readOwnTree() {
    std::vector<AccessibleNode> nodes;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return nodes;
    const gint count = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!application)
            continue;
        if (atspi_accessible_get_process_id(application, nullptr) == static_cast<guint>(getpid()))
            collect(application, 0, nodes);
        g_object_unref(application);
    }
    g_object_unref(desktop);
    return nodes;
}

} // namespace tolvane::testing
