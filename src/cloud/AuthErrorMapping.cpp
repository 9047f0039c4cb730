/*
 * Turns a failed reply from the authentication service into one error with a sentence for the
 * user. `accountError` takes the server's sentence from the body and the wait from the Retry-After
 * header, then compares the lower-cased sentence and the status with known cases; the first match
 * wins. Neither source has to be there: an unusable body gives a general sentence, and an unusable
 * header leaves each rate limit to its own default wait.
 */
#include "cloud/AuthErrorMapping.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "base/Text.h"
#include "cloud/ReplyDecoding.h"

namespace tolvane::AuthErrorMapping {

namespace {

constexpr std::size_t messageLimit = 500; // characters of a server's sentence worth showing

bool contains(const std::string& haystack, std::string_view needle) {
    return haystack.find(needle) != std::string::npos;
}

std::optional<double> plainDecimal(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    // Keeps out forms that `from_chars` would accept, such as "inf", "nan" and "1e5".
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+'))
            return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // `from_chars` stops at the first character it cannot use, so "1.2.3" reads as 1.2 with text
    // left over and is refused.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// "EEE, dd MMM yyyy HH:mm:ss z" in English with a GMT zone, as HTTP dates are written.
std::optional<Date> httpDate(std::string_view text) {
    static constexpr std::array<std::string_view, 7> days{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // 29 characters is the length of the whole form with a three-letter zone. Checking it first
    // keeps the fixed positions below inside the text.
    if (text.size() < 29 || text[3] != ',' || text[4] != ' ')
        return std::nullopt;
    // Only the name is checked; whether that weekday fits the date is not compared.
    if (std::find(days.begin(), days.end(), text.substr(0, 3)) == days.end())
        return std::nullopt;
    // Wants exactly `count` digits, so a day or hour below ten needs its leading zero.
    auto number = [&](std::size_t at, std::size_t count) -> std::optional<int> {
        int v = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (i >= text.size() || text[i] < '0' || text[i] > '9')
                return std::nullopt;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    auto day = number(5, 2);
    auto month = std::find(months.begin(), months.end(), text.substr(8, 3));
    auto year = number(12, 4);
    auto hour = number(17, 2), minute = number(20, 2), second = number(23, 2);
    // Takes everything to the end, so trailing text after the zone makes the comparison fail.
    const std::string_view zone = text.substr(26);
    if (!day || month == months.end() || !year || !hour || !minute || !second || text[7] != ' ' ||
        text[11] != ' ' || text[16] != ' ' || text[19] != ':' || text[22] != ':' || text[25] != ' ' ||
        (zone != "GMT" && zone != "UTC"))
        return std::nullopt;
    using namespace std::chrono;
    // The position in the list counts from 0: "Mar" is at 2 and becomes month 3.
    const year_month_day ymd{std::chrono::year{*year},
                             std::chrono::month{static_cast<unsigned>(month - months.begin() + 1)},
                             std::chrono::day{static_cast<unsigned>(*day)}};
    // `ok` refuses days such as 31 February. Second 60 is let through for leap seconds and lands
    // on the start of the next minute.
    if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    return time_point_cast<Date::duration>(sys_days(ymd) + hours(*hour) + minutes(*minute) +
                                           seconds(*second));
}

double clampedWait(double seconds) {
    return std::clamp(seconds, shortestWait, longestWait);
}

} // namespace

std::optional<std::string> errorMessageFromBody(const QByteArray& body) {
    json::Value value;
    try {
        value = parseReply(body);
    } catch (const std::exception&) {
        // Any parse failure counts as having no message, so the caller can still report an error
        // of its own.
        return std::nullopt;
    }
    if (!value.is_object())
        return std::nullopt;
    // The order is the preference. A key that is missing, blank or not a string passes the turn
    // on: an empty "msg" beside a "message" of "Try later" gives "Try later".
    for (const char* key : {"msg", "message", "error_description", "error"}) {
        auto it = value.find(key);
        if (it == value.end() || !it->is_string())
            continue;
        const std::string& text = it->get_ref<const std::string&>();
        if (text::trimmed(text).empty())
            continue;
        // Cut by grapheme, so a long sentence never ends in half a character.
        return text::graphemeCount(text) > messageLimit ? text::truncatedToGraphemeCount(text, messageLimit)
                                                        : text;
    }
    return std::nullopt;
}

std::optional<double> retryAfter(const HttpResponse* response, Date now) {
    if (!response)
        return std::nullopt;
    auto header = response->header("Retry-After");
    if (!header)
        return std::nullopt;
    const std::string value = text::trimmed(text::repairedUtf8(header->toStdString()));
    if (value.empty())
        return std::nullopt;
    // Zero and negative numbers are not taken as a wait; they are no date either, so the result is
    // empty and the caller's default applies.
    if (auto seconds = plainDecimal(value); seconds && *seconds > 0)
        return clampedWait(*seconds);
    if (auto date = httpDate(value)) {
        // A date 90 seconds after `now` gives 90 before clamping. A date already past gives a
        // negative number, which is raised to `shortestWait`.
        const double seconds = std::chrono::duration<double>(*date - now).count();
        return clampedWait(seconds);
    }
    return std::nullopt;
}

AccountClientError accountError(const QByteArray& body, const HttpResponse* response, const std::string& path,
                                Date now) {
    const std::string message =
        errorMessageFromBody(body).value_or("Account request could not be completed.");
    // Used for matching only; a sentence that matches nothing is shown in its original case.
    const std::string lower = text::lowercased(message);
    const auto wait = retryAfter(response, now);
    // The sentences about email and SMS limits are tested before the status, because a 429 reply
    // carrying one of them would otherwise get the general wording and wait.
    if (contains(lower, "email rate limit"))
        return AccountClientError(
            "The sign-in email limit has been reached. Wait about an hour, or use another sign-in method.",
            wait.value_or(3600));
    if (contains(lower, "sms") && contains(lower, "rate limit"))
        return AccountClientError(
            "Too many sign-in texts were requested. Wait before requesting another sign-in code.", wait.value_or(60));
    // Without a usable header the wait is 60 seconds for the path "otp" and 300 for any other.
    if (response && response->status == 429)
        return AccountClientError("Too many sign-in attempts. Wait before trying again.",
                                  wait.value_or(path == "otp" ? 60 : 300));
    // From here on no wait is attached, even when the reply had a Retry-After header.
    if (contains(lower, "invalid login credentials"))
        return AccountClientError("That email and password do not match an account.");
    if (contains(lower, "email not confirmed"))
        return AccountClientError("Confirm your email first. Open the link Tolvane sent you, then sign in.");
    if (contains(lower, "already registered"))
        return AccountClientError(
            "An account already uses that email. Sign in instead, or reset your password.");
    return AccountClientError(message);
}

} // namespace tolvane::AuthErrorMapping
