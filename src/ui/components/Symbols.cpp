/*
 * Resolves a symbol name to an icon and, on request, to a pixmap in one colour. The name is looked
 * up in a fixed table for its theme name and, separately, among the embedded drawings;
 * symbolIcon() joins the two and tintedSymbol() paints over its result. A miss travels along this
 * chain as an empty string, then a null icon, then a null pixmap, so callers need to check only
 * the final value.
 */
#include "ui/components/Symbols.h"

#include <QFile>
#include <QHash>
#include <QPainter>

namespace tolvane::ui {

namespace {

// Built on the first call and shared from then on. Several symbols may map to one theme name, as
// the plain and filled info circles do, so they look alike wherever the theme supplies the icon.
// Keys must stay unique, since a later duplicate would replace the earlier entry.
const QHash<QString, QString>& freedesktopNames() {
    static const QHash<QString, QString> names{
        {QStringLiteral("info.circle"), QStringLiteral("dialog-information")},
        {QStringLiteral("info.circle.fill"), QStringLiteral("dialog-information")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning")},
        {QStringLiteral("exclamationmark.circle.fill"), QStringLiteral("dialog-error")},
        {QStringLiteral("checkmark"), QStringLiteral("object-select")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-ok")},
        {QStringLiteral("checkmark.seal.fill"), QStringLiteral("emblem-default")},
        {QStringLiteral("arrow.right"), QStringLiteral("go-next")},
        {QStringLiteral("arrow.uturn.backward"), QStringLiteral("edit-undo")},
        {QStringLiteral("arrow.uturn.down"), QStringLiteral("go-down")},
        {QStringLiteral("chevron.up"), QStringLiteral("go-up")},
        {QStringLiteral("chevron.down"), QStringLiteral("go-down")},
        {QStringLiteral("envelope"), QStringLiteral("mail-unread")},
        {QStringLiteral("waveform"), QStringLiteral("audio-input-microphone")},
        {QStringLiteral("waveform.badge.mic"), QStringLiteral("audio-input-microphone")},
        {QStringLiteral("person.2.fill"), QStringLiteral("system-users")},
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("preferences-system")},
        {QStringLiteral("note.text"), QStringLiteral("accessories-text-editor")},
        {QStringLiteral("text.cursor"), QStringLiteral("insert-text")},
        {QStringLiteral("square.on.square"), QStringLiteral("edit-copy")},
        {QStringLiteral("character.book.closed"), QStringLiteral("accessories-dictionary")},
        {QStringLiteral("character.book.closed.fill"), QStringLiteral("accessories-dictionary")},
        {QStringLiteral("lightbulb"), QStringLiteral("dialog-information")},
        {QStringLiteral("iphone"), QStringLiteral("phone")},
        {QStringLiteral("chart.bar"), QStringLiteral("utilities-system-monitor")},
        {QStringLiteral("waveform.badge.magnifyingglass"), QStringLiteral("system-search")},
        {QStringLiteral("waveform.badge.exclamationmark"), QStringLiteral("dialog-warning")},
        {QStringLiteral("shield.lefthalf.filled"), QStringLiteral("security-medium")},
        {QStringLiteral("wand.and.stars"), QStringLiteral("tools-wizard")},
    };
    return names;
}

} // namespace

// An unlisted symbol yields an empty string, which symbolIcon() takes as "do not ask the theme".
QString freedesktopIconName(const QString& symbol) {
    return freedesktopNames().value(symbol);
}

// The symbol goes into the path unchanged, dots included: "info.circle" becomes
// ":/icons/info.circle.svg". The existence test matters because a QIcon made from a missing file
// is not null, and symbolIcon() would then report an icon that cannot be drawn.
QString fallbackIconPath(const QString& symbol) {
    const QString path = QStringLiteral(":/icons/") + symbol + QStringLiteral(".svg");
    return QFile::exists(path) ? path : QString();
}

QIcon symbolIcon(const QString& symbol) {
    const QString fallbackPath = fallbackIconPath(symbol);
    const QIcon fallback = fallbackPath.isEmpty() ? QIcon() : QIcon(fallbackPath);
    const QString name = freedesktopIconName(symbol);
    if (name.isEmpty())
        return fallback;
    // The fallback may itself be null, in which case a theme without the icon gives a null result.
    return QIcon::fromTheme(name, fallback);
}

QPixmap tintedSymbol(const QString& symbol, int pixels, const QColor& tint, qreal devicePixelRatio) {
    const QIcon icon = symbolIcon(symbol);
    if (icon.isNull() || pixels <= 0)
        return {};
    // 16 pixels at a ratio of 1.5 ask for 24 device pixels; with the ratio set on the pixmap
    // below, 24 of them measure 16 again in layout.
    const int device = qRound(pixels * devicePixelRatio);
    QPixmap pixmap = icon.pixmap(QSize(device, device));
    // A non-null icon can still fail to produce a pixmap, and a painter cannot open on a null one.
    if (pixmap.isNull())
        return {};
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&pixmap);
    // SourceIn keeps the pixmap's alpha and replaces its colour, so soft edges stay soft and the
    // clear background stays clear.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), tint);
    return pixmap;
}

} // namespace tolvane::ui
