/*
 * Value types for signing in: who is signed in, which methods are offered, where a code goes, what
 * state the account is in, and the error shown when something fails. Destinations and states are
 * made through static factories, since only these pair a case with its value. Readers ask for the
 * case with `kind` and then fetch the payload, which comes as a null pointer when the state holds
 * another type. Equality covers the payload too, so two failures with different messages are
 * different states.
 */
#pragma once

#include <optional>
#include <string>
#include <variant>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "base/Error.h"
#include "base/Uuid.h"

namespace tolvane {

// The account summary the broker returns; only these fields are used.
struct CustomerAccountSummary {
    Uuid userID;
    // Can be absent even for a signed-in account, so test it before use.
    std::optional<std::string> email;

    bool operator==(const CustomerAccountSummary&) const = default;
};
// The member list is written by hand: a field added to the struct but not here stays invisible to
// code that walks the description.
BOOST_DESCRIBE_STRUCT(CustomerAccountSummary, (), (userID, email))

// Which sign-in methods the authentication service enables.
struct AccountSignInCapabilities {
    // A default-constructed value offers email alone.
    bool apple = false;
    bool google = false;
    bool email = true;
    bool phone = false;

    bool operator==(const AccountSignInCapabilities&) const = default;
};

enum class SocialSignInProvider { apple, google };
BOOST_DESCRIBE_ENUM(SocialSignInProvider, apple, google)

// "Apple" or "Google", as messages name the provider.
std::string displayName(SocialSignInProvider provider);

// Where a one-time code goes.
class AccountCodeDestination {
public:
    enum class Case { email, phone };
    static AccountCodeDestination email(std::string address) { return {Case::email, std::move(address)}; }
    static AccountCodeDestination phone(std::string number) { return {Case::phone, std::move(number)}; }

    Case kind() const { return kind_; }
    // The full, unmasked value; use `maskedDescription` for text on screen.
    const std::string& value() const { return value_; }
    // A phone number shows only its last four digits while a code is pending.
    std::string maskedDescription() const;

    bool operator==(const AccountCodeDestination&) const = default;

private:
    // Must not become explicit: the factories return braced lists, which would then no longer
    // compile.
    AccountCodeDestination(Case kind, std::string value) : kind_(kind), value_(std::move(value)) {}
    Case kind_;
    std::string value_;
};

// The state of the account as the application shows it.
class CustomerAccountState {
public:
    // The case fixes the payload: `authorizing` carries a provider, `sendingCode` and `codeSent` a
    // destination, `awaitingEmail` and `failed` a message, `signedIn` a summary, and the other
    // three nothing.
    enum class Case {
        authorizing,
        sendingCode,
        codeSent,
        awaitingEmail,
        signedIn,
        failed,
        unavailable,
        signedOut,
        verifying
    };
    // Repeats the enumerators by hand, so a new case has to be added in both places.
    BOOST_DESCRIBE_NESTED_ENUM(Case, authorizing, sendingCode, codeSent, awaitingEmail, signedIn, failed,
                               unavailable, signedOut, verifying)

    static CustomerAccountState authorizing(SocialSignInProvider p) {
        return CustomerAccountState(Case::authorizing, p);
    }
    static CustomerAccountState sendingCode(AccountCodeDestination d) {
        return CustomerAccountState(Case::sendingCode, std::move(d));
    }
    static CustomerAccountState codeSent(AccountCodeDestination d) {
        return CustomerAccountState(Case::codeSent, std::move(d));
    }
    static CustomerAccountState awaitingEmail(std::string m) {
        return CustomerAccountState(Case::awaitingEmail, std::move(m));
    }
    static CustomerAccountState signedIn(CustomerAccountSummary s) {
        return CustomerAccountState(Case::signedIn, std::move(s));
    }
    static CustomerAccountState failed(std::string m) {
        return CustomerAccountState(Case::failed, std::move(m));
    }
    static CustomerAccountState unavailable() {
        return CustomerAccountState(Case::unavailable, std::monostate{});
    }
    static CustomerAccountState signedOut() {
        return CustomerAccountState(Case::signedOut, std::monostate{});
    }
    static CustomerAccountState verifying() {
        return CustomerAccountState(Case::verifying, std::monostate{});
    }

    Case kind() const { return kind_; }
    // Set for both `awaitingEmail` and `failed`, so check `kind` before treating the text as an
    // error. Like the other payload pointers, it points into this object and must not be kept
    // after the state is replaced or destroyed.
    const std::string* message() const { return std::get_if<std::string>(&payload_); }
    // Non-null while a code is being sent and after it was sent; `kind` tells the two apart.
    const AccountCodeDestination* destination() const {
        return std::get_if<AccountCodeDestination>(&payload_);
    }
    const SocialSignInProvider* provider() const { return std::get_if<SocialSignInProvider>(&payload_); }
    const CustomerAccountSummary* summary() const { return std::get_if<CustomerAccountSummary>(&payload_); }

    bool operator==(const CustomerAccountState&) const = default;

private:
    using Payload = std::variant<std::monostate, SocialSignInProvider, AccountCodeDestination, std::string,
                                 CustomerAccountSummary>;
    // Does not check that case and payload belong together; being private leaves that to the
    // factories.
    CustomerAccountState(Case kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
    Case kind_;
    Payload payload_;
};

// The one error of the authentication client: a whole sentence for the user and, for rate
// limits only, how long to wait before asking again.
class AccountClientError : public Error {
public:
    // The base class is initialised before the members, so `Error` reads the message before it is
    // moved from.
    explicit AccountClientError(std::string message, std::optional<double> retryAfter = std::nullopt)
        : Error(message), message_(std::move(message)), retryAfter_(retryAfter) {}
    const std::string& message() const { return message_; }
    // In seconds.
    std::optional<double> retryAfter() const { return retryAfter_; }

private:
    std::string message_;
    std::optional<double> retryAfter_;
};

} // namespace tolvane
