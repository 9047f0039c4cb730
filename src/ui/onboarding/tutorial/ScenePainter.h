#pragma once

#include <QColor>
#include <QPainter>

#include "ui/components/Palette.h"
#include "ui/onboarding/tutorial/Scene.h"

namespace tolvane::ui {

// The colour a palette token names, in one appearance; an unknown name is transparent.
QColor resolveTone(const ToneRef& tone, AppearanceVariant variant);

// Paints a scene. Glows are blurred once per size, radius and colour and then reused, so a
// lit key costs one image copy per frame.
void paintScene(QPainter& painter, const Scene& scene, AppearanceVariant variant);

} // namespace tolvane::ui
