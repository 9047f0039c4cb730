/*
 * Builds a fake desktop for the context tests and puts a real reader and insertion service on top
 * of it. Both work on the same fakes that are public members here, so a test changes a fake, runs
 * a task through time and sees the effect. The destructor shuts the service down while everything
 * it uses still exists.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "context/AccessibilityContextReader.h"
#include "context/TextInsertionService.h"
#include "support/FakeAccessibility.h"
#include "support/FakeDesktopPorts.h"
#include "support/VirtualTime.h"

namespace tolvane::testing {

// A fake desktop with one focused editor application (pid 812) whose window holds one
// focused text field, and the reader and insertion service over it, on virtual time.
struct FakeDesk {
    static constexpr std::int32_t kPid = 812;

    FakeDesk() {
        // Window and field are added before the application because its element refers to both.
        window = ax->add("/window", FakeElement{.pid = kPid, .role = "AXWindow", .title = "Notes",
                                                .frame = ScreenRect{10, 20, 800, 600}});
        field = ax->add("/field", FakeElement{.pid = kPid, .role = "AXTextArea", .value = "", .selection = TextRange{0, 0},
                                              .focused = true, .settable = true});
        application = ax->add("/app", FakeElement{.pid = kPid, .role = "AXApplication", .focusedUIElement = field,
                                                  .focusedWindow = window});
        // The window was added before the field existed, so the link is made here; a search
        // through the window's children depends on it.
        ax->at(window).children = {field};
        ax->focusedApp = application;
        windows->identifiers[kPid] = "com.example.editor";
        // Title and frame equal those of /window, so the accessibility window resolves to number
        // 4201.
        windows->windows = std::vector<WindowListEntry>{{4201, kPid, "Notes", ScreenRect{10, 20, 800, 600}, 0}};
        windows->frontmost = kPid;
        wallClock->set(Date{} + std::chrono::hours(500000));
        pasteboard->sleeps = time.sleeps;
        reader = std::make_shared<AccessibilityContextReader>(ax, windows, wallClock);
        service = TextInsertionService::create(
            {reader, ax, pasteboard, keystrokes, time.sleeps, timeSource(), wallClock});
        service->inputEpochs().setMonitoring(true);
    }
    // A destructor must not throw: a failed shutdown fails the test instead.
    ~FakeDesk() {
        try {
            time.run(service->shutdown());
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the insertion service did not shut down: " << error.what();
        }
    }

    // An aliasing pointer with no owner: it does not delete time and must not outlive this desk.
    std::shared_ptr<ContinuousClockSource> timeSource() {
        return std::shared_ptr<ContinuousClockSource>(std::shared_ptr<void>(), &time);
    }

    // The field's text and caret, as a test sets them up.
    void setField(const std::string& value, TextRange selection) {
        ax->at(field).value = value;
        ax->at(field).selection = selection;
    }
    // Names the default bundle whatever the window list says, and lets a refusal escape as an
    // exception.
    FocusedTargetRef capture() {
        return time.run(reader->captureFocusedTarget(CaptureApplication{application, kPid, "com.example.editor"}));
    }

    // Declared first, so destroyed last, after the service that was given a non-owning pointer to
    // it.
    VirtualTime time;
    std::shared_ptr<FakeAccessibility> ax = std::make_shared<FakeAccessibility>();
    std::shared_ptr<FakeWindowList> windows = std::make_shared<FakeWindowList>();
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    std::shared_ptr<FakeKeystrokes> keystrokes = std::make_shared<FakeKeystrokes>();
    std::shared_ptr<ManualWallClock> wallClock = std::make_shared<ManualWallClock>();
    std::shared_ptr<AccessibilityContextReader> reader;
    std::shared_ptr<TextInsertionService> service;
    AccessibilityElement application;
    AccessibilityElement window;
    AccessibilityElement field;
};

// FakeDesk is kept apart from gtest's Test so that a table test can build a fresh desk for each
// case.
class ContextFixture : public ::testing::Test, public FakeDesk {};

} // namespace tolvane::testing
