#pragma once

#include <utility>
#include <variant>

#include "base/Clock.h"
#include "base/Uuid.h"
#include "model/DictionaryRule.h"
#include "model/LibrarySync.h"
#include "model/SnippetRule.h"
#include "model/WritingProfile.h"

namespace tolvane {

// One local change to the user's library: an item saved whole, or one marked deleted. The
// store writes it together with the item's pending mark, so a change is never stored without
// the mark that sends it to the service, nor marked without being stored.
struct LibraryEdit {
    struct Removal {
        LibraryEntityType type = LibraryEntityType::dictionaryEntry;
        Uuid id;
        // When the item was deleted; the deletion time and update time of its row.
        Date time;

        bool operator==(const Removal&) const = default;
    };

    std::variant<DictionaryRule, SnippetRule, WritingProfile, Removal> change;

    static LibraryEdit save(DictionaryRule rule) { return {std::move(rule)}; }
    static LibraryEdit save(SnippetRule snippet) { return {std::move(snippet)}; }
    static LibraryEdit save(WritingProfile profile) { return {std::move(profile)}; }
    static LibraryEdit remove(LibraryEntityType type, Uuid id, Date time) {
        return {Removal{type, std::move(id), time}};
    }

    LibraryEntityType entityType() const;
    const Uuid& entityID() const;

    bool operator==(const LibraryEdit&) const = default;
};

inline LibraryEntityType LibraryEdit::entityType() const {
    struct Visitor {
        LibraryEntityType operator()(const DictionaryRule&) const {
            return LibraryEntityType::dictionaryEntry;
        }
        LibraryEntityType operator()(const SnippetRule&) const { return LibraryEntityType::snippet; }
        LibraryEntityType operator()(const WritingProfile&) const { return LibraryEntityType::style; }
        LibraryEntityType operator()(const Removal& removal) const { return removal.type; }
    };
    return std::visit(Visitor{}, change);
}

inline const Uuid& LibraryEdit::entityID() const {
    return std::visit([](const auto& item) -> const Uuid& { return item.id; }, change);
}

} // namespace tolvane
