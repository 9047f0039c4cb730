#include "ui/shell/ScreenFitting.h"

#include <algorithm>

#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>

namespace tolvane::ui {

namespace {

constexpr int screenMargin = 12;
constexpr int preferredWidth = 980;
constexpr int preferredHeight = 680;
// The title bar a window manager is likely to add before it has said what it adds (GNOME's is
// the tallest of the common ones): a window fitted before it is shown leaves room for it.
constexpr int assumedTitleBar = 38;

long long area(const QRect& a, const QRect& b) {
    const QRect overlap = a.intersected(b);
    if (overlap.isEmpty())
        return 0;
    return static_cast<long long>(overlap.width()) * overlap.height();
}

// Mirrors a rectangle to coordinates that grow upwards (and back: it is its own inverse), so
// the placement below keeps the bottom edge as the original does.
QRect flipped(const QRect& r) {
    return QRect(r.x(), -(r.y() + r.height()), r.width(), r.height());
}

} // namespace

std::optional<QRect> bestVisibleFrame(const QRect& frame, const std::vector<QRect>& visibleFrames,
                                      std::optional<QRect> fallback) {
    if (visibleFrames.empty())
        return std::nullopt;
    const QRect* best = nullptr;
    long long bestArea = 0;
    for (const QRect& visible : visibleFrames) {
        const long long overlap = area(frame, visible);
        if (!best || overlap > bestArea) {
            best = &visible;
            bestArea = overlap;
        }
    }
    if (bestArea > 0)
        return *best;
    return fallback ? *fallback : visibleFrames.front();
}

QRect fittedFrame(const QRect& frame, const std::vector<QRect>& visibleFrames,
                  std::optional<QRect> fallback) {
    const std::optional<QRect> target = bestVisibleFrame(frame, visibleFrames, fallback);
    if (!target)
        return frame;
    const QRect inside = flipped(target->adjusted(screenMargin, screenMargin, -screenMargin, -screenMargin));
    const QRect window = flipped(frame);
    const int width =
        std::min(inside.width(), std::max(window.width(), std::min(inside.width(), preferredWidth)));
    const int height =
        std::min(inside.height(), std::max(window.height(), std::min(inside.height(), preferredHeight)));
    const int x = std::min(inside.x() + inside.width() - width, std::max(window.x(), inside.x()));
    const int y = std::min(inside.y() + inside.height() - height, std::max(window.y(), inside.y()));
    return flipped(QRect(x, y, width, height));
}

void fitToScreens(QWidget& window) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return;
    std::vector<QRect> visibleFrames;
    for (const QScreen* screen : screens)
        visibleFrames.push_back(screen->availableGeometry());
    // Until the window manager has framed the window, its position is where the frame will
    // stand (Qt places a top-level's frame there) and a title bar is assumed under it.
    const QRect content = window.geometry();
    const bool framed = window.isVisible() && window.frameGeometry() != content;
    const QMargins decoration =
        framed ? QMargins(content.left() - window.frameGeometry().left(), content.top() - window.frameGeometry().top(),
                          window.frameGeometry().right() - content.right(),
                          window.frameGeometry().bottom() - content.bottom())
               : QMargins(0, assumedTitleBar, 0, 0);
    const QRect frame = framed ? window.frameGeometry()
                               : QRect(window.pos(), content.size().grownBy(decoration));
    std::optional<QRect> fallback;
    if (const QScreen* current = QGuiApplication::screenAt(frame.center()))
        fallback = current->availableGeometry();
    else if (const QScreen* primary = QGuiApplication::primaryScreen())
        fallback = primary->availableGeometry();

    const QRect fitted = fittedFrame(frame, visibleFrames, fallback);
    if (fitted == frame)
        return;
    const QRect fittedContent = fitted.marginsRemoved(decoration);
    const QSize minimum = window.minimumSize();
    if (minimum.width() > fittedContent.width() || minimum.height() > fittedContent.height())
        window.setMinimumSize(std::min(minimum.width(), fittedContent.width()),
                              std::min(minimum.height(), fittedContent.height()));
    window.setGeometry(fittedContent);
}

} // namespace tolvane::ui
