/*
 * Turns each kind of transport failure into one fixed sentence: the constructor looks the sentence
 * up, hands it to the Error base as its message, and keeps the kind beside it.
 */
#include "cloud/TransportError.h"

namespace tolvane {

// The base is built before kind_ is set, so the lookup is a static function fed from the parameter
// and reads no member.
TransportError::TransportError(Kind kind) : Error(messageFor(kind)), kind_(kind) {}

std::string TransportError::messageFor(Kind kind) {
    switch (kind) {
    case Kind::timedOut:
        return "The server did not answer in time.";
    case Kind::connectionRefused:
        return "The server refused the connection.";
    case Kind::hostNotFound:
        return "The server's address could not be found.";
    case Kind::connectionClosed:
        return "The server closed the connection before it answered.";
    case Kind::notResent:
        return "The connection dropped after the request was sent. It was not sent again; check whether it "
               "took "
               "effect before retrying.";
    case Kind::insecureConnection:
        return "The server's secure connection could not be verified.";
    case Kind::replyTooLarge:
        return "The server's reply was too large.";
    case Kind::malformedReply:
        return "The server's reply could not be read.";
    case Kind::networkUnavailable:
        return "The network is unavailable.";
    case Kind::proxyFailed:
        return "The proxy server could not be reached.";
    // Leaves the switch for the general sentence below, which also answers a value outside the
    // enumerators, so no path ends without a return.
    case Kind::failed:
        break;
    }
    return "The request could not be completed.";
}

} // namespace tolvane
