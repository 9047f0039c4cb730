#pragma once

#include <memory>
#include <string>

namespace tolvane::testing {

// Another client at the keyboard, played through XTest on a master device of its own: its
// presses come from "<master> XTEST keyboard", never from the XTEST keyboard our paste uses, so
// the key monitor takes them for the user's. Xlib stays out of this header (its macros clash
// with Qt's and GoogleTest's names); keys are X keysyms (X11/keysym.h).
class XTestUser {
public:
    XTestUser();
    ~XTestUser();
    XTestUser(const XTestUser&) = delete;
    XTestUser& operator=(const XTestUser&) = delete;

    bool ready() const;
    // Maps a window of its own that names this process as its owner, for a test with no window
    // of its own: the window manager focuses it, so input is aimed at this process.
    void showOwnedWindow();
    // Aims this user's keyboard at the X window `window` (0: at no window, while the server still
    // reports its keys as raw events); until then it follows its own pointer.
    void focus(unsigned long window);
    void key(unsigned long keysym, bool down);
    // Lets go of every key this user still holds; the destructor does it too, so a test that
    // stops half-way through a chord leaves no key down on the shared desktop.
    void releaseKeys();
    void button(unsigned number);
    // Types UTF-8 text key by key, with Shift where the keymap puts a character on the second
    // level. A character the keymap lacks (a typographic apostrophe) goes on a spare key for the
    // time; a line break is Return.
    void type(const std::string& utf8);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace tolvane::testing
