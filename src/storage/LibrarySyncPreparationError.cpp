/*
 * Turns a preparation error's code into the message its Error base is constructed with, and keeps
 * the code beside it for callers that choose by case.
 */
#include "storage/LibrarySyncPreparationError.h"

namespace tolvane {

namespace {

const char* messageFor(LibrarySyncPreparationError::Code code) {
    switch (code) {
    case LibrarySyncPreparationError::Code::differentAccount:
        return "This computer's library is linked to a different Tolvane account. Sign back into that "
               "account "
               "before syncing.";
    }
    return "";
}

} // namespace

LibrarySyncPreparationError::LibrarySyncPreparationError(Code code) : Error(messageFor(code)), code_(code) {}

} // namespace tolvane
