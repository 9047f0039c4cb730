#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <unicode/calendar.h>
#include <unicode/locid.h>

#include "model/LibrarySyncState.h"

namespace tolvane::ui {

// What the library-sync card reads of the model, gathered so the card's rules can be run
// (and tested) without a model or a window.
struct LibrarySyncCardInput {
    LibrarySyncState state = LibrarySyncState::idle();
    bool hasConflicts = false;
    int rejectedCount = 0;
    std::optional<std::string> rejectedMessage;
    std::optional<std::string> notice;
    // Whether this copy names an account service at all: without one there is nothing to
    // sign in to, and the card does not ask.
    bool accountServiceConfigured = true;
};

// The card's controls, in the order they stand on the card.
enum class LibrarySyncControl {
    reviewVersions,
    keepLocal,
    tryAgain,
    dismissNotice,
    account,
    progress, // a small busy indicator, not a button
    unlink,
    syncNow,
};

// The colour token of the status symbol, named as the palette names it.
enum class LibrarySyncTint { success, info, warning, inkTertiary };

// Everything the card shows for one moment of library synchronisation.
struct LibrarySyncCardModel {
    QString symbol;
    LibrarySyncTint tint = LibrarySyncTint::success;
    QString title;
    QString detailText;
    std::vector<LibrarySyncControl> controls;

    bool shows(LibrarySyncControl control) const;

    // The time of the last completed pass is written as History writes times: in the user's
    // calendar and locale, or in the ones given.
    static LibrarySyncCardModel make(const LibrarySyncCardInput& input);
    static LibrarySyncCardModel make(const LibrarySyncCardInput& input, const icu::Calendar& calendar,
                                     const icu::Locale& locale);
    static QString controlTitle(LibrarySyncControl control);
};

// The unlink confirmation's texts.
QString unlinkAlertTitle();
QString unlinkAlertMessage();

} // namespace tolvane::ui
