/*
 * Replays a scene, a flat list of drawing items, onto a QPainter for one appearance. Items are
 * drawn in list order, so later ones cover earlier ones, and clip and endClip items open and close
 * nested clip regions through the painter's save stack. Tones become concrete colours only at
 * paint time, by name lookup in the palette. Glows are the costly part: their shape is drawn into
 * an image, blurred in software and kept in a cache that later paints share.
 */
#include "ui/onboarding/tutorial/ScenePainter.h"

#include <cmath>
#include <cstring>

#include <QCache>
#include <QFontMetricsF>
#include <QImage>
#include <QPainterPath>

#include "ui/components/Shapes.h"
#include "ui/components/Symbols.h"

namespace tolvane::ui {

namespace {

// Three box passes over each axis approximate a Gaussian of the given radius.
void boxBlur(QImage& image, int radius) {
    // Works in place and expects 32-bit premultiplied pixels. A radius below 1 leaves the image as
    // it is, so a very small blur ends up as a sharp shape.
    if (radius < 1)
        return;
    const int w = image.width(), h = image.height();
    std::vector<QRgb> line(static_cast<std::size_t>(std::max(w, h)));
    // The mean covers the pixel itself and `radius` neighbours on both sides. With radius 1, a
    // lone opaque pixel's alpha of 255 spreads to 85 85 85 after one pass and to 28 56 85 56 28
    // after the second.
    const int window = 2 * radius + 1;
    for (int pass = 0; pass < 3; ++pass) {
        for (int axis = 0; axis < 2; ++axis) {
            const int count = axis == 0 ? h : w;
            const int length = axis == 0 ? w : h;
            for (int j = 0; j < count; ++j) {
                auto pixel = [&](int i) -> QRgb& {
                    return axis == 0 ? reinterpret_cast<QRgb*>(image.scanLine(j))[i]
                                     : reinterpret_cast<QRgb*>(image.scanLine(i))[j];
                };
                // Results are written over the source pixels, so the line is copied first;
                // otherwise the running sum would subtract values that are already blurred.
                for (int i = 0; i < length; ++i)
                    line[static_cast<std::size_t>(i)] = pixel(i);
                // Outside the image counts as transparent.
                int sum[4] = {0, 0, 0, 0};
                auto add = [&](int i, int sign) {
                    if (i < 0 || i >= length)
                        return;
                    const QRgb p = line[static_cast<std::size_t>(i)];
                    sum[0] += sign * qAlpha(p), sum[1] += sign * qRed(p), sum[2] += sign * qGreen(p),
                        sum[3] += sign * qBlue(p);
                };
                for (int i = -radius; i <= radius; ++i)
                    add(i, 1);
                // Sliding the window costs one subtraction and one addition per pixel whatever the
                // radius. Premultiplied channels can be averaged one by one: no colour sum exceeds
                // the alpha sum, so the result is still a valid premultiplied pixel.
                for (int i = 0; i < length; ++i) {
                    pixel(i) = qRgba(sum[1] / window, sum[2] / window, sum[3] / window, sum[0] / window);
                    add(i - radius, -1);
                    add(i + radius + 1, 1);
                }
            }
        }
    }
}

// The cache owns its own QImage and holds up to 64 of them; the returned copy shares the pixels by
// reference count, so eviction cannot take them from the caller. The key lists the inputs that
// shape the pixels, so a new parameter has to be added to it as well.
QImage glowImage(QSizeF size, double radius, double blur, QColor color, qreal ratio) {
    static QCache<QString, QImage> cache(64);
    const QString key = QStringLiteral("%1x%2/%3/%4/%5/%6")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(radius)
                            .arg(blur)
                            .arg(color.rgba())
                            .arg(ratio);
    if (const QImage* found = cache.object(key))
        return *found;
    const double margin = 2 * blur;
    const QSize pixels(static_cast<int>(std::ceil((size.width() + 2 * margin) * ratio)),
                       static_cast<int>(std::ceil((size.height() + 2 * margin) * ratio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the blur reads and writes the pixels directly.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(ratio, ratio);
        p.fillPath(continuousRoundedRect(QRectF(QPointF(margin, margin), size), radius), color);
    }
    // Three passes of a third of the blur reach about one blur outwards, half of the margin, so
    // the fade is not cut off at the image edge. With blur 10 at ratio 2 the radius is round(6.67)
    // = 7, which reaches 21 pixels into a margin of 40.
    boxBlur(image, static_cast<int>(std::round(blur * ratio / 3)));
    // Set only after drawing: on an image that already had its ratio, the painter's manual scale
    // would be applied on top of Qt's own.
    image.setDevicePixelRatio(ratio);
    cache.insert(key, new QImage(image));
    return image;
}

} // namespace

// Matches the token by its text, then multiplies the palette colour's own alpha by the tone's
// opacity, clamped to 0..1: alpha 0.5 with opacity 0.4 gives 0.2.
QColor resolveTone(const ToneRef& tone, AppearanceVariant variant) {
    struct Entry {
        const char* name;
        const AdaptiveColor& (*color)();
    };
    static const Entry entries[] = {
        {"canvas", &Palette::canvas},
        {"surface", &Palette::surface},
        {"fill", &Palette::fill},
        {"hairline", &Palette::hairline},
        {"ink", &Palette::ink},
        {"inkSecondary", &Palette::inkSecondary},
        {"inkTertiary", &Palette::inkTertiary},
        {"accent", &Palette::accent},
        {"live", &Palette::live},
        {"success", &Palette::success},
        {"warning", &Palette::warning},
        {"info", &Palette::info},
    };
    for (const auto& e : entries) {
        if (std::strcmp(e.name, tone.token) == 0) {
            QColor c = e.color().in(variant);
            c.setAlphaF(static_cast<float>(c.alphaF() * std::clamp(tone.opacity, 0.0, 1.0)));
            return c;
        }
    }
    return Qt::transparent;
}

void paintScene(QPainter& painter, const Scene& scene, AppearanceVariant variant) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Counts open clips so that an unmatched endClip cannot pop the caller's state, and so that
    // clips left open are undone before the final restore, which has to meet the first save.
    int clips = 0;
    for (const SceneItem& item : scene.items) {
        // Clip markers count even at opacity 0: dropping one of a pair would leave a clip open or
        // close the wrong one.
        if (item.opacity <= 0 && item.type != SceneItem::Type::clip && item.type != SceneItem::Type::endClip)
            continue;
        switch (item.type) {
        case SceneItem::Type::fill: {
            QColor c = resolveTone(item.tone, variant);
            c.setAlphaF(static_cast<float>(c.alphaF() * item.opacity));
            painter.fillPath(item.path, c);
            break;
        }
        case SceneItem::Type::stroke: {
            QColor c = resolveTone(item.tone, variant);
            c.setAlphaF(static_cast<float>(c.alphaF() * item.opacity));
            painter.strokePath(item.path, QPen(c, item.width));
            break;
        }
        case SceneItem::Type::text: {
            QColor c = resolveTone(item.tone, variant);
            c.setAlphaF(static_cast<float>(c.alphaF() * item.opacity));
            painter.setPen(c);
            painter.setFont(item.font);
            const QFontMetricsF metrics(item.font);
            double baseline = item.rect.top() + item.firstBaseline;
            for (const QString& line : item.lines) {
                const double advance = metrics.horizontalAdvance(line);
                double x = item.rect.left();
                if (item.align & Qt::AlignHCenter)
                    x = item.rect.center().x() - advance / 2;
                else if (item.align & Qt::AlignRight)
                    x = item.rect.right() - advance;
                painter.drawText(QPointF(x, baseline), line);
                baseline += item.lineHeight;
            }
            break;
        }
        case SceneItem::Type::symbol: {
            const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
            const QColor c = resolveTone(item.tone, variant);
            const int pixels = std::max(1, static_cast<int>(std::round(item.rect.width())));
            const QPixmap pixmap = tintedSymbol(item.symbol, pixels, c, ratio);
            if (!pixmap.isNull()) {
                // The pixmap already carries its colour, so the item's opacity goes on the
                // painter. It returns to 1 afterwards because fills, strokes and texts put their
                // opacity in the colour's alpha and would otherwise be dimmed twice.
                painter.setOpacity(item.opacity);
                painter.drawPixmap(item.rect.topLeft(), pixmap);
                painter.setOpacity(1);
            }
            break;
        }
        case SceneItem::Type::glow: {
            const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
            // The image is requested at full tone opacity and both opacities are applied while
            // drawing, so glows that differ only in strength share one cache entry. For a glow,
            // the item's width field holds the blur.
            const QImage image = glowImage(item.rect.size(), item.radius, item.width,
                                           resolveTone({item.tone.token, 1}, variant), ratio);
            painter.setOpacity(item.opacity * item.tone.opacity);
            // Undoes the margin glowImage adds, so the shape lies over the item's rect: a blur of
            // 10 moves the image 20 up and left.
            painter.drawImage(item.rect.topLeft() - QPointF(2 * item.width, 2 * item.width), image);
            painter.setOpacity(1);
            break;
        }
        case SceneItem::Type::clip:
            painter.save();
            painter.setClipPath(item.path, Qt::IntersectClip);
            ++clips;
            break;
        case SceneItem::Type::endClip:
            if (clips > 0) {
                painter.restore();
                --clips;
            }
            break;
        }
    }
    while (clips-- > 0)
        painter.restore();
    painter.restore();
}

} // namespace tolvane::ui
