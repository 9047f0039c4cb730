#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace tolvane::ui {

// Symbols are named as the screens name them ("info.circle.fill"). Each known name maps to an
// icon of the freedesktop naming scheme, taken from the desktop's icon theme; our own drawing
// in resources/icons stands in where the theme has none.
QString freedesktopIconName(const QString& symbol);
// Our own drawing of the symbol, or an empty string when there is none.
QString fallbackIconPath(const QString& symbol);
// Null when neither the theme nor our drawings have the symbol.
QIcon symbolIcon(const QString& symbol);
// The symbol at `pixels` square, recoloured in `tint` (symbols are drawn as single-colour
// shapes, so their colour follows the text beside them). Null when the symbol is unknown.
QPixmap tintedSymbol(const QString& symbol, int pixels, const QColor& tint, qreal devicePixelRatio = 1.0);

} // namespace tolvane::ui
