/*
 * Checks the account rules that need no network: how a code's destination is masked, how a typed
 * email, phone number, password or code is normalised or refused, and how a service's error reply
 * becomes a message and a wait. Rules that refuse by throwing are read through failureOf, which
 * turns the exception into its text; the password and code rules return an optional instead. The
 * error mapping is handed its own present time, so waits computed from a date do not depend on the
 * real clock.
 */
#include <gtest/gtest.h>

#include "cloud/AccountInput.h"
#include "cloud/AccountTypes.h"
#include "cloud/AuthErrorMapping.h"

namespace tolvane {
namespace {

// Gives the message of an AccountClientError, or an empty string when the call returns normally.
// Any other exception passes through and fails the test.
std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const AccountClientError& error) {
        return error.message();
    }
    return {};
}

TEST(AccountTypes, MaskedDestinationsAndStates) {
    // Only the last four digits show. The two shorter numbers below, of four and three digits,
    // come back as typed, punctuation included.
    EXPECT_EQ(AccountCodeDestination::phone("+1 555 123 4567").maskedDescription(),
              "\u2022\u2022\u2022 \u2022\u2022\u2022 4567");
    EXPECT_EQ(AccountCodeDestination::phone("1234").maskedDescription(), "1234");
    EXPECT_EQ(AccountCodeDestination::phone("+(12)-3").maskedDescription(), "+(12)-3");
    EXPECT_EQ(AccountCodeDestination::email("Ada@Example.org").maskedDescription(), "Ada@Example.org");
    EXPECT_NE(CustomerAccountState::failed("a"), CustomerAccountState::failed("b"));
    EXPECT_EQ(CustomerAccountState::failed("a"), CustomerAccountState::failed("a"));
    EXPECT_NE(CustomerAccountState::authorizing(SocialSignInProvider::apple),
              CustomerAccountState::authorizing(SocialSignInProvider::google));
}

TEST(AccountInput, NormalisesOrRefuses) {
    using namespace AccountInput;
    EXPECT_EQ(normalizedEmail("  Ada@Example.ORG \n"), "ada@example.org");
    // The address check is loose: an at sign and a dot are enough here, while ada@localhost has no
    // dot and is refused.
    EXPECT_EQ(normalizedEmail("@."), "@.");
    EXPECT_EQ(failureOf([] { normalizedEmail("ada@localhost"); }), "Enter a valid email address.");
    EXPECT_NO_THROW(normalizedEmail(std::string(249, 'a') + "@b.co")); // 254 characters
    // 250 + 5 is 255 characters, one more than the longest address accepted above.
    EXPECT_EQ(failureOf([] { normalizedEmail(std::string(250, 'a') + "@b.co"); }),
              "Enter a valid email address.");

    const std::string phoneMessage = "Enter a phone number with its country code, such as +1 555 123 4567.";
    EXPECT_EQ(normalizedPhone("+1 (555) 123-4567"), "+15551234567");
    // Arabic-Indic digits count as digits and are kept as they are, not turned into ASCII.
    EXPECT_EQ(normalizedPhone("+\u0669\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668"),
              "+\u0669\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668");
    // No plus sign, 7 digits and 16 digits: each is refused with the same message.
    for (const char* bad : {"1 555 123 4567", "+1234567", "+1234567890123456"})
        EXPECT_EQ(failureOf([&] { normalizedPhone(bad); }), phoneMessage) << bad;

    EXPECT_EQ(passwordProblem("abcdefgh1"), "Use at least 10 characters.");
    EXPECT_EQ(passwordProblem("abcdefghij"), "Use at least one letter and one number.");
    EXPECT_EQ(passwordProblem("abcdefghi1"), std::nullopt);
    // Spaces count towards the ten characters but not as letters.
    EXPECT_EQ(passwordProblem("         1"), "Use at least one letter and one number.");

    // Spaces and hyphens are removed first; what remains is refused at 5 digits and at 11.
    EXPECT_EQ(oneTimeCode("123 456"), "123456");
    EXPECT_EQ(oneTimeCode("12-34-56"), "123456");
    EXPECT_EQ(oneTimeCode("12345"), std::nullopt);
    EXPECT_EQ(oneTimeCode("12345678901"), std::nullopt);
}

TEST(AuthErrorMapping, RulesInOrder) {
    using namespace AuthErrorMapping;
    // A fixed moment about fifty years after the epoch, so the 1970 date in the table is long
    // past.
    const Date now = Date{} + std::chrono::hours(24 * 365 * 50);
    auto response = [](int status, std::optional<QByteArray> retry = std::nullopt) {
        HttpResponse r;
        r.status = status;
        // The header exists only when a value is given, which keeps a missing retry-after apart
        // from an unusable one.
        if (retry)
            r.headers.emplace_back("retry-after", *retry);
        return r;
    };
    struct Case {
        const char* body;
        int status;
        std::optional<QByteArray> retry;
        const char* path;
        std::string message;
        std::optional<double> wait;
    };
    // On a plain 429 the wait comes from a usable Retry-After, or else from a default: 60 seconds
    // for otp, 300 for a password token. Zero, a negative and 1e999 fall back to the default,
    // 9999999 is held to 86400, and a date already past gives 1. Wording can outrank the status:
    // the email limit gives 3600, and the SMS limit is recognised on a 400. Other errors have no
    // wait, even with a header of 30.
    const Case cases[] = {
        {R"({"msg":"Email RATE LIMIT exceeded"})", 429, std::nullopt, "otp",
         "The sign-in email limit has been reached. Wait about an hour, or use another sign-in method.",
         3600},
        {"", 429, std::nullopt, "otp", "Too many sign-in attempts. Wait before trying again.", 60},
        {"", 429, std::nullopt, "token?grant_type=password",
         "Too many sign-in attempts. Wait before trying again.", 300},
        {"", 429, QByteArray(" 120 "), "token?grant_type=password",
         "Too many sign-in attempts. Wait before trying again.", 120},
        {"", 429, QByteArray("0"), "otp", "Too many sign-in attempts. Wait before trying again.", 60},
        {"", 429, QByteArray("-5"), "otp", "Too many sign-in attempts. Wait before trying again.", 60},
        {"", 429, QByteArray("1e999"), "otp", "Too many sign-in attempts. Wait before trying again.", 60},
        {"", 429, QByteArray("9999999"), "otp", "Too many sign-in attempts. Wait before trying again.",
         86400},
        {"", 429, QByteArray("Thu, 01 Jan 1970 00:00:00 GMT"), "otp",
         "Too many sign-in attempts. Wait before trying again.", 1},
        {R"({"message":"SMS send Rate Limit hit"})", 400, std::nullopt, "otp",
         "Too many sign-in texts were requested. Wait before requesting another sign-in code.", 60},
        {R"({"message":"sms provider down"})", 400, std::nullopt, "otp", "sms provider down", std::nullopt},
        {R"({"error_description":"Invalid login credentials"})", 400, QByteArray("30"),
         "token?grant_type=password", "That email and password do not match an account.", std::nullopt},
        {R"({"msg":"Email not confirmed"})", 400, std::nullopt, "token?grant_type=password",
         "Confirm your email first. Open the link Tolvane sent you, then sign in.", std::nullopt},
        {R"({"msg":"User already registered"})", 422, std::nullopt, "signup",
         "An account already uses that email. Sign in instead, or reset your password.", std::nullopt},
        // A blank "msg" does not hide the real "message".
        {R"({"msg":"","message":"Signups not allowed"})", 400, std::nullopt, "signup", "Signups not allowed",
         std::nullopt},
        {R"({"msg":3,"message":"Use a stronger password"})", 400, std::nullopt, "signup",
         "Use a stronger password", std::nullopt},
        {R"({"error":{"code":1}})", 500, std::nullopt, "signup", "Account request could not be completed.",
         std::nullopt},
        {R"(["msg"])", 500, std::nullopt, "signup", "Account request could not be completed.", std::nullopt},
        {"<html>Bad gateway</html>", 502, std::nullopt, "signup", "Account request could not be completed.",
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the row in every failure below, since the same path and status recur.
        SCOPED_TRACE(c.body + std::string(" ") + std::to_string(c.status));
        const HttpResponse r = response(c.status, c.retry);
        const auto error = accountError(QByteArray(c.body), &r, c.path, now);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.retryAfter(), c.wait);
    }
    // Not an HTTP answer: never the status rule.
    EXPECT_EQ(accountError("", nullptr, "otp", now).message(), "Account request could not be completed.");
    const HttpResponse dated = response(429, QByteArray("Thu, 01 Jan 2026 00:01:40 GMT"));
    // The header's date is 1 minute 40 seconds after this moment, hence 100 seconds.
    const Date before = std::chrono::sys_days(std::chrono::year{2026} / 1 / 1);
    EXPECT_EQ(retryAfter(&dated, before), 100.0);
}

} // namespace
} // namespace tolvane
