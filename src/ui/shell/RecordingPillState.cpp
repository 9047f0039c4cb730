#include "ui/shell/RecordingPillState.h"

#include "ui/components/NeonBarWave.h"

namespace tolvane::ui {

namespace {

using Case = DictationState::Case;
using Tone = RecordingPillPresentation::Tone;

QString payloadOf(const DictationState& state) {
    return QString::fromStdString(state.payload());
}

std::optional<QString> announcementFor(const DictationState& last, const DictationState& next,
                                       std::optional<CleanupLevel> activeLevel, bool refusal) {
    switch (next.kind()) {
    case Case::fallback:
        return QStringLiteral("Speech provider unavailable. Using ") + payloadOf(next) + QStringLiteral(".");
    case Case::failed:
        // Nothing was attempted: the refusal's own sentence says why.
        if (refusal)
            return payloadOf(next);
        return QStringLiteral("Dictation failed. ") + payloadOf(next);
    case Case::polishHeldBack:
        return payloadOf(next) + QStringLiteral(" polish was held back. Your original wording was kept.");
    case Case::listening:
        if (activeLevel == CleanupLevel::ultra)
            return QStringLiteral("Tolvane is listening with Ultra polish. Release the shortcut to insert.");
        return QStringLiteral("Tolvane is listening. Release the shortcut to insert.");
    case Case::inserting:
        return QStringLiteral("Inserting dictation.");
    case Case::canceled:
        return QStringLiteral("Dictation canceled.");
    case Case::idle:
        if (last.kind() == Case::inserting)
            return QStringLiteral("Dictation finished.");
        return std::nullopt;
    case Case::arming:
    case Case::finalizing:
    case Case::cleaning:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

RecordingPillPresentation RecordingPillPresentation::forState(const DictationState& state, bool refusal) {
    switch (state.kind()) {
    case Case::idle:
        return {QStringLiteral("Ready"), Tone::idle};
    case Case::arming:
    case Case::listening:
        return {QStringLiteral("Recording"), Tone::recording};
    case Case::finalizing:
        return {QStringLiteral("Transcribing"), Tone::working};
    case Case::cleaning:
        return {QStringLiteral("Polishing"), Tone::working};
    case Case::inserting:
        return {QStringLiteral("Inserting"), Tone::working};
    case Case::canceled:
        return {QStringLiteral("Canceled"), Tone::warning};
    case Case::fallback:
        return {QStringLiteral("Recording · ") + payloadOf(state), Tone::fallback};
    case Case::failed:
        if (refusal)
            return {QStringLiteral("Dictation refused"), Tone::error};
        return {QStringLiteral("Couldn't finish"), Tone::error};
    case Case::polishHeldBack:
        return {payloadOf(state) + QStringLiteral(" held back · your words kept"), Tone::warning};
    }
    return {};
}

bool pillShows(const DictationState& state) {
    return state.kind() != Case::idle && state.kind() != Case::failed;
}

double pillEnergy(Tone tone, double audioLevel) {
    // A fallback engine takes the words as the chosen one would: the bars still follow the voice.
    return tone == Tone::recording || tone == Tone::fallback ? levelToEnergy(audioLevel) : 0.0;
}

PillStep pillStep(const DictationState& last, const DictationState& next,
                  std::optional<CleanupLevel> activeLevel, bool refusal) {
    if (next == last)
        return {};
    PillStep step;
    step.changed = true;
    step.playDoneCue = next.kind() == Case::inserting;
    step.announcement = announcementFor(last, next, activeLevel, refusal);
    // A failure shows too, with its message: the user has spoken and must see why nothing came.
    step.visible = pillShows(next) || next.kind() == Case::failed;
    return step;
}

QPointF pillOrigin(const QRectF& available, QSizeF panel) {
    return {available.center().x() - panel.width() * 0.5,
            available.bottom() - pillBottomGap - panel.height()};
}

QPointF pillOrigin(const QRectF& available, QSizeF panel, const std::vector<QRectF>& keepClear) {
    const QPointF usual = pillOrigin(available, panel);
    QRectF place(usual, panel);
    // Each move up may meet another control; there are only ever a few of them.
    for (std::size_t round = 0; round <= keepClear.size(); ++round) {
        const QRectF* covered = nullptr;
        for (const QRectF& area : keepClear)
            if (place.intersects(area) && (!covered || area.top() < covered->top()))
                covered = &area;
        if (!covered)
            return place.topLeft();
        place.moveBottom(covered->top() - pillBottomGap);
        if (place.top() < available.top())
            return usual;
    }
    return usual;
}

} // namespace tolvane::ui
