#pragma once

#include <string>
#include <vector>

namespace tolvane::testing {

// One object of this process as the accessibility bus reports it to a screen reader.
struct AccessibleNode {
    std::string role;
    std::string name;
    std::string description;
    std::string text; // what its text interface reads, for editable and static text
    bool checked = false;
    bool selected = false;
};

// Everything the bus shows of this process, depth first. Call it off the main thread: the main
// thread must keep answering the bus's questions meanwhile. Empty when this process is not listed.
std::vector<AccessibleNode> readOwnTree();

} // namespace tolvane::testing
