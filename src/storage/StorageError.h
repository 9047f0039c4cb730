#pragma once

#include <boost/describe/enum.hpp>

#include "base/Error.h"

namespace tolvane {

// The two file errors the store and the vault raise for stored values that are malformed
// or cannot be produced. The codes are the numbers other parts of the program (and bug
// reports) know them by, so they stay fixed.
class StorageError : public Error {
public:
    enum class Code : int {
        fileReadCorrupt = 259,  // a stored value is not in the form it must have
        fileWriteUnknown = 512, // a value could not be produced for writing
    };
    BOOST_DESCRIBE_NESTED_ENUM(Code, fileReadCorrupt, fileWriteUnknown)

    explicit StorageError(Code code);

    Code code() const { return code_; }
    int codeNumber() const { return static_cast<int>(code_); }

    static StorageError fileReadCorrupt() { return StorageError(Code::fileReadCorrupt); }
    static StorageError fileWriteUnknown() { return StorageError(Code::fileWriteUnknown); }

private:
    Code code_;
};

} // namespace tolvane
