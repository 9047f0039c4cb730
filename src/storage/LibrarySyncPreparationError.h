#pragma once

#include <boost/describe/enum.hpp>

#include "base/Error.h"

namespace tolvane {

// Why a sync pass cannot start; the application model shows its own state for each case.
class LibrarySyncPreparationError : public Error {
public:
    enum class Code { differentAccount };
    BOOST_DESCRIBE_NESTED_ENUM(Code, differentAccount)

    explicit LibrarySyncPreparationError(Code code);

    Code code() const { return code_; }

    static LibrarySyncPreparationError differentAccount() {
        return LibrarySyncPreparationError(Code::differentAccount);
    }

private:
    Code code_;
};

} // namespace tolvane
