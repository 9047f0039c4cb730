// Arbitrary bytes as what the sign-in screen is computed from: an account state with any
// message and destination, any capabilities, preview flag and form, any typed texts, any
// cooldown date (past, far future, not a number) and any current time; and the word river's
// geometry at any panel width, height and time. Every view must have a title, a subtitle and
// the content its state calls for; a primary button is enabled only when its form is ready; the
// cooldown never counts below zero or past its cap; placed river glyphs stay in their windows.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "ui/settings/AccountCooldown.h"
#include "ui/settings/SignInViewState.h"
#include "ui/settings/WordRiverGeometry.h"

using namespace tolvane;
using namespace tolvane::ui;

namespace {

QString text(FuzzedDataProvider& in, std::size_t longest) {
    const std::string bytes = in.ConsumeRandomLengthString(longest);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

CustomerAccountState state(FuzzedDataProvider& in) {
    const std::string message = in.ConsumeRandomLengthString(512);
    const auto destination = in.ConsumeBool() ? AccountCodeDestination::phone(message)
                                              : AccountCodeDestination::email(message);
    switch (in.ConsumeIntegralInRange(0, 8)) {
    case 0:
        return CustomerAccountState::authorizing(in.ConsumeBool() ? SocialSignInProvider::apple
                                                                  : SocialSignInProvider::google);
    case 1:
        return CustomerAccountState::sendingCode(destination);
    case 2:
        return CustomerAccountState::codeSent(destination);
    case 3:
        return CustomerAccountState::awaitingEmail(message);
    case 4:
        return CustomerAccountState::signedIn({});
    case 5:
        return CustomerAccountState::failed(message);
    case 6:
        return CustomerAccountState::unavailable();
    case 7:
        return CustomerAccountState::verifying();
    default:
        return CustomerAccountState::signedOut();
    }
}

Date dateFrom(double seconds) {
    if (!isRepresentableSecondsSince1970(seconds))
        return seconds > 0 ? Date::max() : Date::min();
    return dateFromSecondsSince1970(seconds);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    SignInInputs inputs;
    inputs.account = state(in);
    inputs.capabilities = {in.ConsumeBool(), in.ConsumeBool(), in.ConsumeBool(), in.ConsumeBool()};
    inputs.restoreFinished = in.ConsumeBool();
    inputs.preview = in.ConsumeBool();
    inputs.mode = static_cast<SignInMode>(in.ConsumeIntegralInRange(0, 4));
    inputs.email = text(in, 300);
    inputs.password = text(in, 100);
    inputs.phone = text(in, 60);
    inputs.code = text(in, 60);
    const double until = in.ConsumeFloatingPoint<double>();
    const double now = in.ConsumeFloatingPoint<double>();
    if (in.ConsumeBool())
        inputs.cooldownUntil = dateFrom(until);
    inputs.now = dateFrom(now);

    const SignInView view = signInView(inputs);
    if (view.title.isEmpty() || view.subtitle.isEmpty())
        std::abort();
    const bool forms = inputs.preview || inputs.account.kind() == CustomerAccountState::Case::signedOut ||
                       inputs.account.kind() == CustomerAccountState::Case::failed;
    if (forms != (view.content == SignInContent::forms))
        std::abort();
    if (forms && !view.primary)
        std::abort();
    if (view.content == SignInContent::forms && view.primary->enabled) {
        const bool ready = inputs.mode == SignInMode::emailCode   ? emailCodeReady(inputs)
                           : inputs.mode == SignInMode::phoneCode ? phoneCodeReady(inputs)
                                                                  : passwordFormReady(inputs);
        if (!ready)
            std::abort();
    }
    if (view.content == SignInContent::codeForm && view.primary->enabled != codeReady(inputs.code))
        std::abort();

    const std::int64_t fromDates = remainingCooldownSeconds(inputs.cooldownUntil, inputs.now);
    const std::int64_t fromSeconds = remainingCooldownSeconds(std::optional<double>(until), now);
    for (const std::int64_t remaining : {fromDates, fromSeconds}) {
        if (remaining < 0 || remaining > accountTexts::longestCountdownSeconds)
            std::abort();
        if (spokenWait(remaining).isEmpty() || cooldownButtonLabel(view.title, remaining).isEmpty())
            std::abort();
    }

    const double panelWidth = in.ConsumeFloatingPointInRange<double>(1, 4000);
    const double height = in.ConsumeFloatingPointInRange<double>(0, 2000);
    const double t = in.ConsumeFloatingPoint<double>();
    const WordRiverGeometry river(panelWidth, height);
    RiverGlyphs glyphs = measureRiverGlyphs(text(in, 400), [](const QString& c) { return 7.5 * c.size(); });
    for (const auto& placed : {river.rawStream(glyphs, t), river.polishedStream(glyphs, t)})
        for (const PlacedGlyph& glyph : placed) {
            const double s = -glyph.angle * river.radius();
            if (!std::isfinite(s) || s > river.sEnd() + 1e-6 || s < river.sStart() - 1e-6)
                std::abort();
        }
    return 0;
}
