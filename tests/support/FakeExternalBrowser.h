#pragma once

#include <QUrl>

#include <vector>

#include "platform/ExternalBrowser.h"

namespace tolvane::testing {

// A browser that only records the addresses it was asked to open.
class FakeExternalBrowser final : public ExternalBrowser {
public:
    Capability probe() override {
        return available ? Capability::yes() : Capability::no("No browser in this test.");
    }
    bool open(const QUrl& url) override {
        opened.push_back(url);
        return accepts;
    }

    bool available = true;
    bool accepts = true;
    std::vector<QUrl> opened;
};

} // namespace tolvane::testing
