#pragma once

namespace tolvane {

// Reading the keyboard needs membership of the input group, and that membership is no small
// thing: the advice to join always says so, in the same words, beside the command.
inline constexpr const char* kJoinInputGroupAdvice =
    "add yourself to the input group (sudo usermod -aG input $USER), then log out and back in";
inline constexpr const char* kInputGroupWarning =
    "Members of the input group can read every keystroke of every program, passwords included; leaving the "
    "group (sudo gpasswd -d $USER input, then log out and back in) undoes it.";

} // namespace tolvane
