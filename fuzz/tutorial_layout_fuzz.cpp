// Arbitrary bytes as the names and widths the onboarding's pictures are laid out with: a
// diagram kind, a width from -10 to 5,000, three texts (repaired UTF-8), a press progress and a
// phase, through every layout with the fixed measurer. Every rectangle must be finite and stay
// inside its card, and the cards of one row must not overlap.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include <QGuiApplication>

#include "support/FixedTextMeasurer.h"
#include "ui/onboarding/tutorial/TutorialLayout.h"

using namespace tolvane;
using namespace tolvane::ui;

namespace {

void checkBounded(const Scene& scene, double width, double height) {
    const QRectF card(-0.01, -0.01, std::max(0.0, width) + 0.02, std::max(0.0, height) + 0.02);
    for (const auto& item : scene.items) {
        const QRectF r = item.rect;
        if (!std::isfinite(r.x()) || !std::isfinite(r.y()) || !std::isfinite(r.width()) || !std::isfinite(r.height()))
            std::abort();
        if (item.type == SceneItem::Type::endClip || item.type == SceneItem::Type::glow || r.isEmpty())
            continue;
        // Wide enough for the fixed parts, nothing leaves the card.
        if (width >= 440 && !card.contains(r))
            std::abort();
    }
    if (!std::isfinite(height) || height < 0)
        std::abort();
}

// The card surfaces of a row are drawn left to right; neighbours must not overlap.
void checkRowCards(const Scene& scene) {
    QRectF previous;
    for (const auto& item : scene.items) {
        if (item.type != SceneItem::Type::fill || std::string(item.tone.token) != "fill" || item.rect.height() < 60)
            continue;
        if (!previous.isNull() && std::abs(previous.center().y() - item.rect.center().y()) < 1 &&
            item.rect.left() < previous.right() - 1e-6)
            std::abort();
        previous = item.rect;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static int argc = 1;
    static char arg0[] = "tutorial_layout_fuzz";
    static char* argv[] = {arg0, nullptr};
    static std::unique_ptr<QGuiApplication> app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return std::make_unique<QGuiApplication>(argc, argv);
    }();

    FuzzedDataProvider in(data, size);
    const auto kind = allTutorialDiagramKinds[in.ConsumeIntegralInRange<std::size_t>(0, 6)];
    const double width = in.ConsumeFloatingPointInRange<double>(-10, 5000);
    const double press = in.ConsumeFloatingPoint<double>();
    const double phase = in.ConsumeFloatingPoint<double>();
    auto text = [&in] {
        const std::string bytes = in.ConsumeRandomLengthString(2048);
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    };
    const QString a = text(), b = text(), c = text();
    const test::FixedTextMeasurer measurer;

    const auto diagram = tutorialDiagramLayout({kind, a, b, c, (size & 1) != 0}, width, measurer);
    checkBounded(diagram.scene, width, diagram.height);
    checkRowCards(diagram.scene);

    ShortcutKeyboardInput keyboard;
    keyboard.highlightedShortcut = a;
    keyboard.fnKeyShown = (size & 2) != 0;
    keyboard.isPressed = (size & 4) != 0;
    keyboard.isProcessing = (size & 8) != 0;
    keyboard.pressProgress = press;
    keyboard.glyphPhase = phase;
    const auto card = shortcutKeyboardLayout(keyboard, width, measurer);
    checkBounded(card.scene, width, card.height);

    const auto journey = voiceJourneyLayout(b, c, phase, width, measurer);
    checkBounded(journey.scene, width, journey.height);
    return 0;
}
