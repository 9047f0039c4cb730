/*
 * Turns a few plain inputs (model names, a polish level, a shortcut name, a clock time) into the
 * texts, key rows, colour tokens and animation numbers behind the onboarding pictures, without
 * drawing anything. Time enters through cyclePhase, which folds a moment into a loop position;
 * waveformBarHeights and VoiceJourneyFrame::at then derive bar heights, opacities and labels from
 * that position alone. The keyboard side meets on one lower-case label: shortcutKeyLabel reduces a
 * shortcut name to it, and isKeyHighlighted compares it with the match text that keyboardRows gave
 * each key. The functions keep no state between calls except constant tables, so the same inputs
 * give the same picture and no call order is needed.
 */
#include "ui/onboarding/tutorial/TutorialModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string_view>

#include "polish/DeterministicCleanupEngine.h"

namespace tolvane::ui {

namespace {

// 1 January 2001, 00:00 UTC, in seconds since 1970.
constexpr double referenceDateSeconds = 978307200.0;

// Drops the whole cycles elapsed since the reference date and scales the remainder to a phase.
// With a 7.2 s cycle, 10 s after the date leaves 2.8 s, a phase of about 0.39. With a 1.4 s cycle,
// 1 s before it floors to -1 cycle and leaves 0.4 s, about 0.29.
double cyclePhase(Date now, double cycleSeconds) {
    const double seconds = secondsSince1970(now) - referenceDateSeconds;
    if (!std::isfinite(seconds))
        return 0;
    // Floored, so a moment before the reference date still lands inside the cycle.
    const double within = seconds - std::floor(seconds / cycleSeconds) * cycleSeconds;
    // Rounding can leave a remainder equal to the whole cycle, for example just before the
    // reference date; the bound keeps that result below 1.
    return boundedPhase(within / cycleSeconds);
}

// Empty texts are dropped before joining, so an absent optional text leaves no doubled ", " in
// what a screen reader reads.
QString joinTexts(std::initializer_list<QString> texts) {
    QStringList kept;
    for (const QString& text : texts)
        if (!text.isEmpty())
            kept.append(text);
    return kept.join(QStringLiteral(", "));
}

} // namespace

// Clamps rather than wraps: 1.25 becomes the largest double below 1, not 0.25. Both infinities and
// NaN give 0, and NaN needs the isfinite test because it would fail both comparisons and be
// returned as it is.
double boundedPhase(double phase) {
    if (!std::isfinite(phase) || phase < 0)
        return 0;
    return phase >= 1 ? std::nextafter(1.0, 0.0) : phase;
}

// The order Raw, Clean, Refine, Ultra matters, since the accessible name reads the rungs by index.
// The labels matter too: strengthRungRewrites recognises a rung by its text, so a renamed label
// has to change there as well.
const std::array<StrengthRung, 4>& strengthLadder() {
    // What the speech engines here write of it: a sentence with a capital and a stop, the filler kept.
    static const char raw[] =
        "Um, I think we should probably move the meeting to Friday because everyone is busy.";
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and the cleanup engine runs once for the Clean sample.
    static const std::array<StrengthRung, 4> ladder = {{
        {QStringLiteral("Raw"), QString::fromUtf8(raw)},
        // What this copy's built-in cleanup makes of the Raw line: the filler goes, the hedge stays.
        {QStringLiteral("Clean"), QString::fromStdString(DeterministicCleanupEngine::rulePrePass(
                                      std::string_view(raw), CleanupLevel::light, {}, {}))},
        {QStringLiteral("Refine"),
         QStringLiteral("We should move the meeting to Friday because everyone is busy.")},
        {QStringLiteral("Ultra"),
         QStringLiteral("Everyone is busy, so let\u2019s move the meeting to Friday.")},
    }};
    return ladder;
}

bool strengthRungRewrites(const StrengthRung& rung) {
    return rung.label == QStringLiteral("Refine") || rung.label == QStringLiteral("Ultra");
}

// A rung that does not rewrite stays untinted even when it is the chosen level: polish "Clean"
// matches the Clean rung's label, yet the result is false.
bool strengthRungTinted(const StrengthRung& rung, const QString& polish) {
    return strengthRungRewrites(rung) && polish == rung.label;
}

QString tutorialDiagramAccessibleName(const TutorialDiagram& d) {
    switch (d.kind) {
    case TutorialDiagramKind::voicePath:
        return QStringLiteral("Your voice goes to ") + d.speechModel + QStringLiteral(", then ") + d.polish +
               QStringLiteral(" polish, then into the verified text field in your app.");
    case TutorialDiagramKind::shortcut:
        return QStringLiteral("Hold ") + d.shortcut + QStringLiteral(", speak naturally, release ") + d.shortcut +
               QStringLiteral(", and the text appears. Escape cancels safely.");
    case TutorialDiagramKind::permissions:
        return joinTexts({QStringLiteral("Three permissions, three narrow jobs"), QStringLiteral("Keyboard access"),
                          QStringLiteral("Knows when the shortcut is held"), QStringLiteral("Microphone"),
                          QStringLiteral("Listens only during dictation"), QStringLiteral("Accessibility"),
                          QStringLiteral("Inserts into the same verified field"),
                          QStringLiteral("Fields marked secret are blocked. Screenshots and whole-window capture are never "
                                         "part of dictation.")});
    // The braces confine the reference l to this case; without them the later case labels would
    // jump past its initialisation, which C++ rejects.
    case TutorialDiagramKind::polish: {
        const auto& l = strengthLadder();
        // The rewriting note is empty where this copy runs the rewriting levels, and joinTexts
        // then leaves it out.
        return joinTexts({QStringLiteral("The same meaning, four editing strengths"), l[0].label, l[0].sample,
                          l[1].label, l[1].sample, l[2].label, l[2].sample, l[3].label, l[3].sample, d.rewritingNote,
                          QStringLiteral("Names, numbers, commitments, and intent remain protected at every level.")});
    }
    case TutorialDiagramKind::models:
        return joinTexts({QStringLiteral("Speech and polish are separate choices"), d.speechModel,
                          QStringLiteral("Audio \u2192 transcript"), QStringLiteral("Raw transcript"),
                          QStringLiteral("Exact words heard"), d.polish, QStringLiteral("Transcript \u2192 writing"),
                          QStringLiteral("Fallback is temporary"),
                          QStringLiteral("If the selected speech engine is unavailable, the pill names the engine "
                                         "actually used. Your saved choice never changes silently.")});
    case TutorialDiagramKind::history:
        return joinTexts({QStringLiteral("A correction becomes a reversible local rule"), QStringLiteral("Heard"),
                          QStringLiteral("bad guy \u2192 pot guy"), QStringLiteral("Correct once"),
                          QStringLiteral("Choose scope"), QStringLiteral("Learn locally"),
                          QStringLiteral("Reversible rule"), QStringLiteral("Next time"), QStringLiteral("bad guy"),
                          QStringLiteral("Tolvane does not secretly retrain a foundation model. You can inspect, "
                                         "disable, or delete every learned rule.")});
    case TutorialDiagramKind::privacy:
        return joinTexts({QStringLiteral("What stays, what disappears"), QStringLiteral("Audio"),
                          QStringLiteral("Discarded after success"), QStringLiteral("History"),
                          QStringLiteral("Encrypted on this computer"), QStringLiteral("Context"),
                          QStringLiteral("Bounded and memory-only"),
                          QStringLiteral("Failed audio can remain encrypted for recovery for up to 24 hours, then it "
                                         "is purged.")});
    }
    // Reached only by a value outside the enum, since each named kind returns above.
    return {};
}

// ---- Keyboard ----

QString shortcutKeyLabel(const QString& shortcutName) {
    const QString name = shortcutName.toLower();
    // The lane keys of a PC keyboard, and the Mac names an earlier build gave them.
    static const std::array<std::pair<const char*, const char*>, 9> rules = {{
        {"right ctrl", "right ctrl"},
        {"left ctrl", "left ctrl"},
        {"right alt", "right alt"},
        {"altgr", "right alt"},
        {"alt gr", "right alt"},
        {"globe", "right ctrl"},
        {"fn", "right ctrl"},
        {"right option", "right alt"},
        {"control", "left ctrl"},
    }};
    // Substring search in table order, the first hit winning, so "Fn / Globe" stops at "globe" and
    // gives "right ctrl". Words are compared with the lower-cased name and must be lower case
    // themselves.
    for (const auto& [word, label] : rules)
        if (name.contains(QLatin1String(word)))
            return QString::fromLatin1(label);
    // A name that no rule knows comes back lower-cased, so "Space" still finds the space bar's
    // match text.
    return name;
}

KeyboardRows keyboardRows(bool fnKeyShown, bool rightAltIsAltGr) {
    KeyboardRows rows;
    for (const char* letters : {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"}) {
        std::vector<KeyboardKey> row;
        for (const char* c = letters; *c; ++c)
            row.push_back({QString(QLatin1Char(*c)), QString(QLatin1Char(*c))});
        rows.push_back(std::move(row));
    }
    std::vector<KeyboardKey> bottom;
    bottom.push_back({QStringLiteral("ctrl"), QStringLiteral("left ctrl")});
    // A laptop's Fn key, drawn for recognition only: no lane uses it.
    if (fnKeyShown)
        bottom.push_back({QStringLiteral("fn"), QString()});
    bottom.push_back({QStringLiteral("super"), QString()});
    bottom.push_back({QStringLiteral("alt"), QString()});
    // The space bar has no caption; KeyboardKey::isSpace knows it by its match text.
    bottom.push_back({QString(), QStringLiteral("space")});
    // Only the caption follows the layout. The match text stays "right alt", so the same shortcut
    // lights this key under either caption.
    bottom.push_back({rightAltIsAltGr ? QStringLiteral("alt gr") : QStringLiteral("alt"), QStringLiteral("right alt")});
    bottom.push_back({QStringLiteral("ctrl"), QStringLiteral("right ctrl")});
    rows.push_back(std::move(bottom));
    return rows;
}

// The empty test comes first because an empty shortcut yields an empty label, which would
// otherwise light fn, super and the left alt together.
bool isKeyHighlighted(const KeyboardKey& key, const QString& highlightedShortcut) {
    return !key.match.isEmpty() && shortcutKeyLabel(highlightedShortcut) == key.match;
}

ShortcutCardState shortcutCardState(bool isPressed, bool isProcessing) {
    if (isPressed)
        return ShortcutCardState::pressed;
    return isProcessing ? ShortcutCardState::processing : ShortcutCardState::idle;
}

// Tokens are compared by their characters, as equal literals need not share an address. Neither
// token may be null, and the opacities must be exactly equal.
bool ToneRef::operator==(const ToneRef& other) const {
    return std::strcmp(token, other.token) == 0 && opacity == other.opacity;
}

ShortcutStatus shortcutStatus(ShortcutCardState state) {
    switch (state) {
    case ShortcutCardState::pressed:
        return {QStringLiteral("Shortcut detected\u2014keep holding"), QStringLiteral("Speak while the key stays lit."),
                {"success", 1}, {"live", 0.7}, 2};
    case ShortcutCardState::processing:
        return {QStringLiteral("Released\u2014finishing your words"),
                QStringLiteral("The key is released; Tolvane is transcribing and polishing."), {"accent", 1},
                {"hairline", 1}, 1};
    // Idle leaves the switch for the return below, which also gives a value outside the enum a
    // usable status.
    case ShortcutCardState::idle:
        break;
    }
    return {QStringLiteral("Press the highlighted key"),
            QStringLiteral("The keyboard will respond to the real key on your computer."), {"accent", 1},
            {"hairline", 1}, 1};
}

// The status title carries no full stop of its own, so one is added here; a title that ended in
// one would be read with two.
QString keyboardAccessibleName(const QString& highlightedShortcut, ShortcutCardState state) {
    return QStringLiteral("Keyboard. ") + highlightedShortcut +
           QStringLiteral(" is highlighted as the Tolvane shortcut. ") + shortcutStatus(state).title +
           QStringLiteral(".");
}

QString keyboardPreviewAccessibleName(const QString& highlightedShortcut) {
    return QStringLiteral("Keyboard with ") + highlightedShortcut + QStringLiteral(" highlighted");
}

double waveformPhase(Date now) {
    return cyclePhase(now, waveformCycleSeconds);
}

// Without activity the phase is ignored and a fixed outline is returned. Otherwise each bar runs
// 0.12 of a cycle ahead of the one before and stays between 8 and 32: at phase 0, bar 0 is 8 high
// and bar 2 almost 32.
std::array<double, 9> waveformBarHeights(bool active, double phase) {
    if (!active)
        return {8, 13, 18, 12, 20, 14, 17, 11, 8};
    const double p = boundedPhase(phase);
    std::array<double, 9> heights{};
    for (std::size_t n = 0; n < heights.size(); ++n)
        heights[n] = std::abs(std::sin(2 * std::numbers::pi * (p + 0.12 * static_cast<double>(n)))) * 24 + 8;
    return heights;
}

// Active wins over processing, the same precedence as in shortcutCardState.
ToneRef waveformColor(bool active, bool processing) {
    if (active)
        return {"live", 1};
    return processing ? ToneRef{"info", 1} : ToneRef{"accent", 1};
}

// ---- Voice journey ----

double voiceJourneyPhase(Date now) {
    return cyclePhase(now, voiceJourneyCycleSeconds);
}

VoiceJourneyFrame VoiceJourneyFrame::at(double phase, double progressWidth) {
    const double p = boundedPhase(phase);
    // A negative or non-finite width counts as 0, which puts both the fill and the dot at 0.
    const double width = std::isfinite(progressWidth) ? std::max(0.0, progressWidth) : 0.0;
    VoiceJourneyFrame f;
    f.phase = p;
    // Full until 0.72, then a straight fade to 0.2 at the loop's end; halfway, at 0.86, it is 0.6.
    f.spokenOpacity = p <= 0.72 ? 1.0 : std::max(1 - 0.8 * (p - 0.72) / 0.28, 0.2);
    if (p < 0.45)
        f.writtenOpacity = 0.16;
    else if (p < 0.62)
        f.writtenOpacity = 0.16 + 0.84 * (p - 0.45) / 0.17;
    else if (p < 0.9)
        f.writtenOpacity = 1;
    else
        f.writtenOpacity = std::max(1 - 0.84 * (p - 0.9) / 0.1, 0.16);
    // The offset follows the opacity, so the written line moves as it fades in and moves back as
    // it fades out. At phase 0.535 the opacity is 0.58 and the offset 3.36; at full opacity it is
    // 0.
    f.writtenOffset = (1 - f.writtenOpacity) * 8;

    struct Stage {
        double from;
        const char* label;
    };
    // Thresholds must ascend and start at 0, because the loop below keeps the last one reached.
    static constexpr std::array<Stage, 4> stages = {
        {{0, "LISTENING"}, {0.28, "UNDERSTANDING"}, {0.55, "POLISHING"}, {0.78, "READY"}}};
    std::size_t stage = 0;
    for (std::size_t i = 0; i < stages.size(); ++i)
        if (p >= stages[i].from)
            stage = i;
    f.label = QString::fromLatin1(stages[stage].label);
    // The loop's restart at 0 has no crossfade; each later threshold has one.
    const double crossfade = stageLabelCrossfadeSeconds / voiceJourneyCycleSeconds;
    // The crossfade lasts 0.2 s of 7.2 s, about 0.028 of the loop. At phase 0.29 "UNDERSTANDING"
    // is about 0.36 in over "LISTENING". Outside this window the defaults stand: no previous label
    // and a blend of 1.
    if (stage > 0 && p < stages[stage].from + crossfade) {
        f.previousLabel = QString::fromLatin1(stages[stage - 1].label);
        f.labelBlend = std::clamp((p - stages[stage].from) / crossfade, 0.0, 1.0);
    }

    // A fast beat is multiplied by a slow swell between 0.24 and 1, keeping each bar between 10
    // and 44. The factor 10 on the phase must stay whole, or the bars would jump when the loop
    // restarts.
    for (std::size_t n = 0; n < f.bars.size(); ++n) {
        const double dn = static_cast<double>(n);
        f.bars[n] = std::abs(std::sin(std::numbers::pi * (10 * p + 0.66 * dn))) *
                        (0.62 + 0.38 * std::sin(2 * std::numbers::pi * (p + 0.08 * dn))) * 34 +
                    10;
    }
    f.fillWidth = p * width;
    // The dot trails the end of the fill by 7 and waits at 0 until the fill is longer than that:
    // at width 300, phase 0.5 gives 150 and 143, phase 0.02 gives 6 and 0.
    f.dotX = std::max(0.0, f.fillWidth - 7);
    return f;
}

QString voiceJourneyAccessibleName(const QString& speechModel, const QString& polish) {
    return QStringLiteral("An imperfect spoken thought passes through ") + speechModel + QStringLiteral(" and ") +
           polish + QStringLiteral(" polish, becoming a clear finished sentence.");
}

// Returns the written line first and its caption second. The comparison is exact and
// case-sensitive, and any name other than "Raw" or "Clean", including an empty one, gets the
// rewritten line.
std::pair<QString, QString> voiceJourneyWritten(const QString& polish) {
    // What the named level really makes of the spoken line: Clean only drops the fillers.
    if (polish == QStringLiteral("Raw"))
        return {QStringLiteral("Um, I think we should, like, send the revised outline today."),
                QStringLiteral("Your exact words.")};
    if (polish == QStringLiteral("Clean"))
        return {QStringLiteral("I think we should send the revised outline today."),
                QStringLiteral("Fillers gone. Same words.")};
    return {QStringLiteral("Send the revised outline today."), QStringLiteral("Clearer words. Same intent.")};
}

QString voiceJourneyFooterModels(const QString& speechModel, const QString& polish) {
    return speechModel + QStringLiteral("  \u2192  ") + polish;
}

} // namespace tolvane::ui
