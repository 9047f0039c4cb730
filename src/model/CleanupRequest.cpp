/*
 * Infers from the wording of a spoken instruction which kind of edit it asks for, and gives that
 * kind its label. The instruction is folded once and then tested against one phrase list after
 * another; the first list with a hit decides, and no hit leaves the general refine. Matching is by
 * substring, not by word, so a phrase also counts inside a longer word.
 */
#include "model/CleanupRequest.h"

#include <array>
#include <utility>

#include "base/Text.h"

namespace tolvane {

bool containsAny(std::string_view text, std::span<const std::string_view> needles) {
    // An empty needle is found in any text, even an empty one, so a list must not hold one.
    for (auto needle : needles)
        if (text.find(needle) != std::string_view::npos)
            return true;
    return false;
}

namespace {

using namespace std::string_view_literals;

// These lists are compared with folded text, so their phrases must be lowercase and free of
// diacritics; a capital letter here would never match.
constexpr std::array translatePhrases{"translate"sv,   "in spanish"sv, "in french"sv,
                                      "in german"sv,   "in italian"sv, "in portuguese"sv,
                                      "in japanese"sv, "in korean"sv,  "in chinese"sv};
constexpr std::array shortenPhrases{"shorten"sv, "shorter"sv, "condense"sv,
                                    "concise"sv, "trim"sv,    "cut this down"sv};
constexpr std::array expandPhrases{"expand"sv, "longer"sv, "elaborate"sv, "add more detail"sv,
                                   "develop this"sv};
// Tested before the tone list: "turn this into a formal letter" is a restructure, although
// "formal" is a tone phrase.
constexpr std::array restructurePhrases{"restructure"sv,      "reorganize"sv,       "reorder"sv,
                                        "move the"sv,         "lead with"sv,        "turn this into"sv,
                                        "make this a list"sv, "make this bullets"sv};
constexpr std::array tonePhrases{"tone"sv,   "warmer"sv, "friendlier"sv, "friendly"sv,   "professional"sv,
                                 "formal"sv, "casual"sv, "confident"sv,  "empathetic"sv, "direct"sv};
// Tested last, so these broad words decide only when no other list has a hit: "rewrite this in
// french" is a translate.
constexpr std::array rephrasePhrases{"rephrase"sv, "rewrite"sv, "say this differently"sv,
                                     "word this differently"sv};

} // namespace

VoiceEditIntent inferVoiceEditIntent(std::string_view instruction) {
    const std::string folded = text::lowercased(text::diacriticFolded(text::caseFolded(instruction)));
    // Earlier lists win: "make it shorter and more formal" is a shorten, not a tone change.
    const std::array<std::pair<VoiceEditIntent, std::span<const std::string_view>>, 6> lists{{
        {VoiceEditIntent::translate, translatePhrases},
        {VoiceEditIntent::shorten, shortenPhrases},
        {VoiceEditIntent::expand, expandPhrases},
        {VoiceEditIntent::restructure, restructurePhrases},
        {VoiceEditIntent::tone, tonePhrases},
        {VoiceEditIntent::rephrase, rephrasePhrases},
    }};
    for (const auto& [intent, phrases] : lists)
        if (containsAny(folded, phrases))
            return intent;
    return VoiceEditIntent::refine;
}

std::string_view intentLabel(VoiceEditIntent intent) {
    switch (intent) {
    case VoiceEditIntent::tone:
        return "Change tone";
    case VoiceEditIntent::shorten:
        return "Shorten";
    case VoiceEditIntent::expand:
        return "Expand";
    case VoiceEditIntent::restructure:
        return "Restructure";
    case VoiceEditIntent::rephrase:
        return "Rephrase";
    case VoiceEditIntent::translate:
        return "Translate";
    // Leaves the switch, so refine and a value outside the enum share the return below.
    case VoiceEditIntent::refine:
        break;
    }
    return "Refine";
}

} // namespace tolvane
