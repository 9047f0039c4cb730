// The shared components in their states, on a page of the canvas colour.

#include <QLabel>
#include <QPalette>
#include <QScrollArea>
#include <QVBoxLayout>

#include "screens/ScreenCatalog.h"
#include "ui/components/Buttons.h"
#include "ui/components/FlowingChips.h"
#include "ui/components/LiveInstrument.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Palette.h"

namespace tolvane::screens {
namespace {

using namespace tolvane::ui;

// A page on the canvas colour whose children stack top to bottom with the pages' spacing.
std::unique_ptr<QWidget> canvasPage(QVBoxLayout*& layout) {
    // The qualifier is needed: an unqualified call would find only the one-argument function
    // above, which hides the one in the enclosing namespace.
    return screens::canvasPage(layout, QMargins(32, 28, 32, 28), 18);
}

// The widgets are created without a parent. Adding them to a layout hands them to the page's
// widget tree, so the returned pointer owns everything built here.
std::unique_ptr<QWidget> gallery(ScreenHost&) {
    // Set by canvasPage through the reference, so it can be used only after that call.
    QVBoxLayout* layout = nullptr;
    auto page = canvasPage(layout);
    // A picture needs only the look of the action, so its callback is empty.
    layout->addWidget(new PageHeader(QStringLiteral("Dictionary"),
                                     QStringLiteral("Words Tolvane should always write your way."),
                                     QStringLiteral("Add Entry"), [] {}));
    auto* surface = new SectionSurface;
    surface->contentLayout()->addWidget(new SectionTitle(QStringLiteral("Status"), QStringLiteral("as of now")));
    surface->contentLayout()->addWidget(new StatusLabel(QStringLiteral("Ready everywhere"), StatusLabel::Tone::ready));
    surface->contentLayout()->addWidget(new StatusLabel(QStringLiteral("Finish setup"), StatusLabel::Tone::warning));
    surface->contentLayout()->addWidget(new StatusLabel(QStringLiteral("Sync failed"), StatusLabel::Tone::error));
    surface->contentLayout()->addWidget(new StatusLabel(QStringLiteral("Signed out"), StatusLabel::Tone::neutral));
    surface->contentLayout()->addWidget(new LabelValueRow(QStringLiteral("Version"), QStringLiteral("v1.4 · build 212"), true));
    // This path has no spaces, so it shows how the row copes with a long value that offers no
    // ordinary place to break.
    surface->contentLayout()->addWidget(new LabelValueRow(
        QStringLiteral("Data folder"),
        QStringLiteral("/home/someone/.local/share/Tolvane/with/a/rather/long/path/that/has/to/wrap/somewhere"), true));
    layout->addWidget(surface);

    auto* buttons = new QWidget;
    auto* row = new QHBoxLayout(buttons);
    // A layout brings margins from the style; without this line the buttons would be inset from
    // the components above and below.
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new StyledButton(ButtonKind::signal, QStringLiteral("Save")));
    auto* disabledSignal = new StyledButton(ButtonKind::signal, QStringLiteral("Save"));
    // Disabled on the single widget, so the enabled and disabled looks of a kind stand side by
    // side.
    disabledSignal->setEnabled(false);
    row->addWidget(disabledSignal);
    row->addWidget(new StyledButton(ButtonKind::quiet, QStringLiteral("Cancel")));
    auto* disabledQuiet = new StyledButton(ButtonKind::quiet, QStringLiteral("Cancel"));
    disabledQuiet->setEnabled(false);
    row->addWidget(disabledQuiet);
    // Takes the spare width, so the buttons stay together at the left instead of spreading across
    // the row.
    row->addStretch();
    layout->addWidget(buttons);

    // Both callbacks share this string, and their copies of the pointer keep it alive after the
    // function returns. If "Chat" is chosen, the second callback stores it, and from then on the
    // first answers true for "Chat" and false for "Email".
    auto selected = std::make_shared<QString>(QStringLiteral("Email"));
    layout->addWidget(new FlowingChips(
        {QStringLiteral("Email"), QStringLiteral("Chat"), QStringLiteral("Notes"), QStringLiteral("Code review"),
         QStringLiteral("Documents"), QStringLiteral("Social posts"), QStringLiteral("Support replies")},
        {{QStringLiteral("Email"), QStringLiteral("envelope")}},
        [selected](const QString& item) { return item == *selected; },
        [selected](const QString& item) { *selected = item; }));
    // Absorbs the spare height, so the components keep to the top of the page.
    layout->addStretch();
    return page;
}

std::unique_ptr<QWidget> notices(ScreenHost&) {
    QVBoxLayout* layout = nullptr;
    auto page = canvasPage(layout);
    // Replaces the canvas margins and the spacing of 18, so the bars run from edge to edge and
    // touch each other.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new NoticeBar(QStringLiteral("Whisper is selected for your next dictation."), [] {}));
    // Combines a message long enough to need several lines with a second, labelled action, which
    // puts more strain on the bar's layout than the short notice above.
    layout->addWidget(new NoticeBar(
        QStringLiteral("Local history could not be read: the keyring did not answer in time. Unlock your keyring, "
                       "then try again; nothing you dictated is lost, and every new dictation is still kept."),
        [] {}, QStringLiteral("Try again"), [] {}));
    // The stretch factor of 1 gives this message the height that the two bars leave, so the page
    // needs no closing stretch.
    layout->addWidget(new EmptyMessage(QStringLiteral("No dictations yet"),
                                       QStringLiteral("Hold Right Ctrl, speak, and release."),
                                       QStringLiteral("microphone")),
                      1);
    return page;
}

std::unique_ptr<QWidget> liveInstruments(ScreenHost&) {
    QVBoxLayout* layout = nullptr;
    auto page = canvasPage(layout);
    // Time stands still at 12.5, so whatever the instrument draws from its clock comes out the
    // same on each run.
    const auto fixedClock = [] { return 12.5; };
    // Pairs each state with the input level to show. Only listening and fallback get a level above
    // zero; the other three are drawn as silent.
    const std::vector<std::pair<DictationState, double>> states = {
        {DictationState::idle(), 0},
        {DictationState::listening(), 0.12},
        {DictationState::cleaning(), 0},
        {DictationState::fallback("PocketSphinx"), 0.05},
        {DictationState::failed("The microphone stopped."), 0},
    };
    for (const auto& [state, level] : states) {
        auto* instrument = new LiveInstrument(nullptr, fixedClock);
        instrument->setShortcut(ModifierShortcut::rightOption);
        instrument->setState(state);
        instrument->setLevel(level);
        layout->addWidget(instrument);
    }
    layout->addStretch();
    return page;
}

// Names the cases within the "components" group and hands over the functions themselves, so no
// widget is created until one of them is called with a host.
std::vector<ScreenCase> componentScreens() {
    return {
        {"gallery", gallery, false, {}},
        {"notices", notices, false, {}},
        // Taller than any window it was named for: photographed at the size it takes.
        {"live-instrument", liveInstruments, true, {}},
    };
}

// Registers the group during static initialisation; the constant exists for the sake of that call.
const bool componentScreensRegistered = registerScreens("components", componentScreens);

} // namespace
} // namespace tolvane::screens
