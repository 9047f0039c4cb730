#pragma once

#include <string>

#include <boost/describe/enum.hpp>

#include "base/Error.h"

namespace tolvane {

// A request that got no usable answer. Each kind has its own sentence; none of them names the
// address, a header or a body, since any of those may carry a token.
class TransportError : public Error {
public:
    enum class Kind {
        timedOut,
        connectionRefused,
        hostNotFound,
        connectionClosed, // the server closed or dropped the connection before it answered
        notResent,        // dropped after the request was sent; a non-idempotent request is never sent twice
        insecureConnection, // the server's certificate or the secure channel could not be verified
        replyTooLarge,
        malformedReply, // the reply was not valid HTTP or could not be decompressed
        networkUnavailable,
        proxyFailed,
        failed,
    };
    BOOST_DESCRIBE_NESTED_ENUM(Kind, timedOut, connectionRefused, hostNotFound, connectionClosed, notResent,
                               insecureConnection, replyTooLarge, malformedReply, networkUnavailable,
                               proxyFailed, failed)

    explicit TransportError(Kind kind);
    Kind kind() const { return kind_; }
    static std::string messageFor(Kind kind);

private:
    Kind kind_;
};

} // namespace tolvane
