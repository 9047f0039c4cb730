#pragma once

#include <string>
#include <vector>

class QWidget;

namespace tolvane::screens {

// Every text in `window` (its labels, the titles of its buttons) whose lines do not fit the
// rectangle it is drawn in: a wrapped label given less height than its lines need, a line wider
// than its label, a label elided, or a label drawn over a sibling label. Each finding is one
// sentence naming the text; none when everything reads whole.
std::vector<std::string> textThatDoesNotFit(const QWidget& window);

// Every shown text in `window` (labels, button titles, menu entries) that names a sign-in or an
// account state: signing in, out or up, another account, deleting one. A copy without an account
// service never shows such a state, so a screen of this copy must have none.
std::vector<std::string> textNamingAnAccountState(const QWidget& window);

} // namespace tolvane::screens
