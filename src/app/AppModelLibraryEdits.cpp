/*
 * Carries out the user's additions, changes and deletions of dictionary rules and snippets. An
 * edit is normalised, checked for ownership when it touches an existing entry, and committed to
 * the store; only then does finishLibraryEdit change the list in memory, the polish rule cache and
 * the metrics. When the user is signed in, it also schedules a library sync. A refused edit
 * therefore leaves the visible lists as they were, and the add and update methods report it by
 * returning false.
 */
#include "app/AppModel.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include <unicode/coll.h>

#include "base/Log.h"
#include "base/Text.h"
#include "dictation/DictationController.h"

namespace tolvane {

namespace {

// The three limits count UTF-16 units, not bytes or visible characters. An emoji outside the basic
// plane takes two, so a trigger holds at most 100 of them.
constexpr std::size_t triggerLimit = 200;
constexpr std::size_t replacementLimit = 500;
constexpr std::size_t snippetContentLimit = 12000;
// A further edit within this time supersedes the waiting pass, so a quick run of edits ends in one
// sync.
constexpr auto librarySyncDelay = std::chrono::milliseconds(650);
constexpr int editRefreshDelay = 250;

const Logger& logger() {
    static const Logger log("app-model");
    return log;
}

// The editors list entries as the user reads them: by trigger in the user's language, case
// set aside. Without a collator (ICU data missing) a plain case-folded order stands in.
class TriggerOrder {
public:
    TriggerOrder() {
        UErrorCode status = U_ZERO_ERROR;
        // Secondary strength compares letters and accents but ignores case, so "e" and "é" stay
        // apart while "Tea" and "tea" rank as equal.
        collator_.reset(icu::Collator::createInstance(icu::Locale::getDefault(), status));
        if (U_FAILURE(status))
            collator_.reset();
        else
            collator_->setStrength(icu::Collator::SECONDARY);
    }

    bool operator()(const std::string& a, const std::string& b) const {
        // Folded first: the POSIX locale's collation (a bare LANG=C) would sort "Z" before "a".
        const std::string foldedA = text::caseFolded(a), foldedB = text::caseFolded(b);
        if (!collator_)
            return foldedA < foldedB;
        // ICU calls do nothing when handed a status that already holds an error, so each
        // comparison starts with a clean one.
        UErrorCode status = U_ZERO_ERROR;
        const auto order = collator_->compareUTF8(foldedA, foldedB, status);
        return U_SUCCESS(status) ? order == UCOL_LESS : foldedA < foldedB;
    }

private:
    std::unique_ptr<icu::Collator> collator_;
};

// Serves both adding and updating: an old entry with the same id is dropped, then the new one is
// appended and sorted into place. Renaming "alpha" to "gamma" in [alpha, Beta] gives [Beta,
// gamma]. The stable sort leaves entries with equal triggers in their order, the edited one last.
template <class Rule> void replaceLocally(std::vector<Rule>& rules, const Rule& rule) {
    std::erase_if(rules, [&](const Rule& existing) { return existing.id == rule.id; });
    rules.push_back(rule);
    // Built once per sort, because creating a collator for every comparison would be costly.
    const TriggerOrder before;
    std::stable_sort(rules.begin(), rules.end(),
                     [&](const Rule& a, const Rule& b) { return before(a.trigger, b.trigger); });
}

template <class Rule> void removeLocally(std::vector<Rule>& rules, const Uuid& id) {
    std::erase_if(rules, [&](const Rule& existing) { return existing.id == id; });
}

// The trigger trimmed and both texts cut to their limits; none when either says nothing, in
// which case the editor keeps what was typed and nothing is stored.
struct Normalised {
    std::string trigger;
    std::string text;
};

// Only the trigger is trimmed. The text keeps its outer spaces and line breaks, which may be
// wanted in a snippet: "  brb " with " be right back" becomes "brb" with " be right back".
std::optional<Normalised> normalised(std::string_view trigger, std::string_view text, std::size_t textLimit) {
    Normalised result{text::truncatedToUTF16Count(text::trimmed(trigger), triggerLimit),
                      text::truncatedToUTF16Count(text, textLimit)};
    // Blankness is judged after cutting, so a text whose first textLimit units are all spaces is
    // refused even if words follow.
    if (result.trigger.empty() || text::trimmed(result.text).empty())
        return std::nullopt;
    return result;
}

// Drops the part below a millisecond, rounding down: 1.2347 s becomes 1.234 s.
Date editTime(const WallClockSource& clock) {
    return std::chrono::floor<std::chrono::milliseconds>(clock.now());
}

} // namespace

// ---- Shared steps ----

bool AppModel::commitLibraryEdit(const LibraryEdit& edit, const char* failureNotice) {
    // The log gets the store's own error text, while the user sees only the general notice.
    // Callers must stop on false, as nothing was saved.
    try {
        store_->library().commitLibraryEdit(edit);
        return true;
    } catch (const std::exception& error) {
        logger().error(std::string(failureNotice) + " " + userMessageOf(error));
        setStartupIssue(std::string(failureNotice));
        return false;
    }
}

// Call only after a successful commit. updateList runs before this returns, so callers may pass a
// lambda that captures their locals by reference.
void AppModel::finishLibraryEdit(const std::function<void()>& updateList) {
    // Noted before the invalidation, because it decides whether a load cut short by this edit has
    // to be started again.
    const bool localDataLoading = localDataRefreshTask_.has_value();
    // A snapshot read before the edit must not put the old list back.
    invalidateLocalDataRefresh();
    invalidateEngineMetricsRefresh();
    if (localDataLoading)
        refreshLocalData(editRefreshDelay, true);
    // The list has to change before the cache is rebuilt, since reinstallRuleCache reads the lists
    // from the fields.
    updateList();
    reinstallRuleCache();
    refreshEngineMetrics(editRefreshDelay);
    // Signed out, the edit simply stays in the store. The empty account makes the pass look up the
    // session itself.
    if (accountState_.kind() == CustomerAccountState::Case::signedIn)
        syncLibrary(librarySyncDelay, std::nullopt);
}

void AppModel::reinstallRuleCache() {
    dictation().polish().invalidateRuleCache(dictionaryRules_, snippets_, personalizationRules_);
}

void AppModel::replaceDictionaryRuleLocally(const DictionaryRule& rule) {
    // Works on a copy so that the field changes once, through assign, with the list already
    // sorted.
    auto rules = dictionaryRules_;
    replaceLocally(rules, rule);
    assign(Field::dictionaryRules, dictionaryRules_, std::move(rules));
}

void AppModel::replaceSnippetLocally(const SnippetRule& snippet) {
    auto snippets = snippets_;
    replaceLocally(snippets, snippet);
    assign(Field::snippets, snippets_, std::move(snippets));
}

// ---- Dictionary ----

bool AppModel::addDictionaryRule(std::string trigger, std::string replacement, LibraryScope scope) {
    const auto fields = normalised(trigger, replacement, replacementLimit);
    if (!fields)
        return false;
    // A fresh random id means this adds an entry and doesn't replace one; a trigger already in the
    // list is not checked for here.
    const DictionaryRule rule{
        Uuid::random(), fields->trigger, fields->text, scope, 1, editTime(*services_.wallClock)};
    if (!commitLibraryEdit(LibraryEdit::save(rule), "The dictionary entry could not be saved."))
        return false;
    finishLibraryEdit([&] { replaceDictionaryRuleLocally(rule); });
    return true;
}

// Takes the rule by value because the normalised texts are written into it before saving. Blank
// input returns false without a notice; a teammate's entry is refused with one.
bool AppModel::updateDictionaryRule(DictionaryRule rule) {
    const auto fields = normalised(rule.trigger, rule.replacement, replacementLimit);
    if (!fields)
        return false;
    rule.trigger = fields->trigger;
    rule.replacement = fields->text;
    if (!ownsLibraryItem(LibraryEntityType::dictionaryEntry, rule.id)) {
        setStartupIssue("A teammate's shared dictionary entry is read-only. Create your own entry instead.");
        return false;
    }
    if (!commitLibraryEdit(LibraryEdit::save(rule), "The dictionary entry could not be saved."))
        return false;
    finishLibraryEdit([&] { replaceDictionaryRuleLocally(rule); });
    return true;
}

void AppModel::deleteDictionaryRule(const Uuid& ruleID) {
    if (!ownsLibraryItem(LibraryEntityType::dictionaryEntry, ruleID)) {
        setStartupIssue("A teammate's shared dictionary entry cannot be deleted from their library.");
        return;
    }
    // A deletion goes through the same commit as a save, stamped with the time it was made.
    const auto removal =
        LibraryEdit::remove(LibraryEntityType::dictionaryEntry, ruleID, editTime(*services_.wallClock));
    if (!commitLibraryEdit(removal, "The dictionary entry could not be deleted."))
        return;
    finishLibraryEdit([&] {
        auto rules = dictionaryRules_;
        removeLocally(rules, ruleID);
        assign(Field::dictionaryRules, dictionaryRules_, std::move(rules));
    });
}

// ---- Snippets ----

bool AppModel::addSnippet(std::string trigger, std::string content, LibraryScope scope) {
    // Snippets follow the same steps as dictionary rules but allow far longer text, 12000 units
    // against 500.
    const auto fields = normalised(trigger, content, snippetContentLimit);
    if (!fields)
        return false;
    const SnippetRule snippet{
        Uuid::random(), fields->trigger, fields->text, scope, 1, editTime(*services_.wallClock)};
    if (!commitLibraryEdit(LibraryEdit::save(snippet), "The snippet could not be saved."))
        return false;
    finishLibraryEdit([&] { replaceSnippetLocally(snippet); });
    return true;
}

bool AppModel::updateSnippet(SnippetRule snippet) {
    const auto fields = normalised(snippet.trigger, snippet.content, snippetContentLimit);
    if (!fields)
        return false;
    snippet.trigger = fields->trigger;
    snippet.content = fields->text;
    // Ownership is checked before the commit, so a teammate's snippet is changed neither in the
    // store nor in the list.
    if (!ownsLibraryItem(LibraryEntityType::snippet, snippet.id)) {
        setStartupIssue("A teammate's shared snippet is read-only. Create your own snippet instead.");
        return false;
    }
    if (!commitLibraryEdit(LibraryEdit::save(snippet), "The snippet could not be saved."))
        return false;
    finishLibraryEdit([&] { replaceSnippetLocally(snippet); });
    return true;
}

void AppModel::deleteSnippet(const Uuid& snippetID) {
    if (!ownsLibraryItem(LibraryEntityType::snippet, snippetID)) {
        setStartupIssue("A teammate's shared snippet cannot be deleted from their library.");
        return;
    }
    const auto removal =
        LibraryEdit::remove(LibraryEntityType::snippet, snippetID, editTime(*services_.wallClock));
    if (!commitLibraryEdit(removal, "The snippet could not be deleted."))
        return;
    // The list is changed only now that the removal is stored; an id no longer in it leaves the
    // list as it is.
    finishLibraryEdit([&] {
        auto snippets = snippets_;
        removeLocally(snippets, snippetID);
        assign(Field::snippets, snippets_, std::move(snippets));
    });
}

} // namespace tolvane
