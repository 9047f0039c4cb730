#include "dictation/TakeWait.h"

namespace tolvane {

namespace {

// Appended rather than `"\u201c" + …`: GCC 12 at -O3 takes that insertion at the front for an
// overlapping copy (-Wrestrict false positive, GCC bug 105329).
std::string quoted(const std::string& folder) {
    return std::string("\u201c").append(folder).append("\u201d");
}

std::string notSafeSentence(const std::string& folder, const std::string& reason) {
    std::string sentence =
        "Your dictations are not safe if Tolvane crashes: it cannot write to the folder " + quoted(folder);
    if (!reason.empty())
        sentence += " (" + reason + ")";
    return sentence + ".";
}

} // namespace

std::string TakeWait::told() const {
    switch (kind) {
    case Kind::notSafe:
        return notSafeSentence(folder, reason);
    case Kind::stoppedMidTake: {
        std::string sentence = "Tolvane cannot write to the folder " + quoted(folder) + " any more";
        if (!reason.empty())
            sentence += " (" + reason + ")";
        // What a crash or a kill now leaves is the journal up to here; a quit asks first.
        return sentence +
               ": this dictation goes on in memory. If Tolvane stops before it ends, only what you said "
               "until now comes back, " +
               (storeLasts ? std::string("when Tolvane starts again.")
                           : std::string("at the first start of Tolvane that can open its database."));
    }
    case Kind::waitsForDatabase:
        return "Until Tolvane can open its database, your dictations wait in " + quoted(folder) +
               ": the first start of Tolvane that can open it puts them in History.";
    case Kind::waitsUntilLogout:
        return "Until Tolvane can open its database, your dictations wait in " + quoted(folder) +
               ", which is emptied when you log out: a start of Tolvane before then that can open its "
               "database puts them in History.";
    case Kind::noLastingKeys:
        return "Your dictations are kept in memory only and are lost when Tolvane quits: the keyring has not "
               "given Tolvane the keys to keep them on disk.";
    }
    return {};
}

std::optional<std::string> TakeWait::standing() const {
    switch (kind) {
    case Kind::notSafe:
    case Kind::stoppedMidTake:
        // Every later take is as unsafe as this one until the folder takes a journal again.
        return notSafeSentence(folder, reason);
    case Kind::waitsForDatabase:
    case Kind::waitsUntilLogout:
    case Kind::noLastingKeys:
        // The session's own notice (temporary memory) holds the dashboard's line.
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace tolvane
