/*
 * Chooses the fixed message for a storage error from its code, then keeps the code beside it.
 */
#include "storage/StorageError.h"

namespace tolvane {

namespace {
std::string messageFor(StorageError::Code code) {
    switch (code) {
    case StorageError::Code::fileReadCorrupt:
        return "The file couldn’t be opened because it isn’t in the correct format.";
    case StorageError::Code::fileWriteUnknown:
        return "The file couldn’t be saved.";
    }
    // Reached only by a Code value cast from a number outside the enumerators.
    return "The file couldn’t be saved.";
}
} // namespace

StorageError::StorageError(Code code) : Error(messageFor(code)), code_(code) {}

} // namespace tolvane
