/*
 * Turns each kind of database failure into one fixed sentence and hands it to Error at
 * construction; the SQLite code is kept beside it as a number and never enters the text.
 */
#include "storage/DatabaseError.h"

namespace tolvane {

namespace {
std::string messageFor(DatabaseError::Kind kind) {
    switch (kind) {
    case DatabaseError::Kind::damaged:
        return "The local database is damaged. Nothing more will be saved to it in this session, and "
               "the file is left as it is.";
    case DatabaseError::Kind::full:
        return "The disk is full, so the local database could not be saved.";
    case DatabaseError::Kind::busy:
        return "The local database is in use by another program. Try again in a moment.";
    // Leaves the switch for the general sentence after it, which also answers a value outside the
    // enumerators.
    case DatabaseError::Kind::failed:
        break;
    }
    return "The local database could not be read or saved.";
}
} // namespace

DatabaseError::DatabaseError(Kind kind, int sqliteCode)
    : Error(messageFor(kind)), kind_(kind), sqliteCode_(sqliteCode) {}

} // namespace tolvane
