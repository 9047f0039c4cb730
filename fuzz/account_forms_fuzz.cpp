// Any account state, typed texts, capabilities and dates through the account panel's view:
// never a crash, a content that matches the state, a countdown that stays within its bounds
// and never enables a code button while it runs, and server texts kept word for word.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "ui/settings/AccountPanelState.h"
#include "ui/settings/AccountTexts.h"

using namespace tolvane;
using namespace tolvane::ui;

namespace {

// Aborting, unlike assert, still fires in a build with NDEBUG, so a broken rule always ends the
// run as a crash.
void require(bool holds) {
    if (!holds)
        std::abort();
}

// Half the draws take a raw 64-bit tick count, which reaches the extremes of the clock; the rest
// land within two hours either side of `around`, where a countdown is plausible.
Date dateFrom(FuzzedDataProvider& input, Date around) {
    if (input.ConsumeBool())
        return Date(Date::duration(input.ConsumeIntegral<std::int64_t>()));
    const auto offset = std::chrono::duration_cast<Date::duration>(
        std::chrono::milliseconds(input.ConsumeIntegralInRange<std::int64_t>(-7200000, 7200000)));
    // Near either end of the clock's range the step would overflow: such a moment keeps its side.
    Date::rep sum = 0;
    if (__builtin_add_overflow(around.time_since_epoch().count(), offset.count(), &sum))
        return offset.count() < 0 ? Date::min() : Date::max();
    return Date(Date::duration(sum));
}

// The bytes are arbitrary and need not be valid UTF-8; 512 is an upper limit, and an exhausted
// input gives an empty string.
std::string text(FuzzedDataProvider& input) {
    return input.ConsumeRandomLengthString(512);
}

AccountCodeDestination destination(FuzzedDataProvider& input) {
    return input.ConsumeBool() ? AccountCodeDestination::phone(text(input)) : AccountCodeDestination::email(text(input));
}

CustomerAccountState state(FuzzedDataProvider& input) {
    // The range and the cases must grow together: 8 has no label of its own and reaches verifying
    // through the default.
    switch (input.ConsumeIntegralInRange<int>(0, 8)) {
    case 0:
        return CustomerAccountState::authorizing(input.ConsumeBool() ? SocialSignInProvider::apple
                                                                     : SocialSignInProvider::google);
    case 1:
        return CustomerAccountState::sendingCode(destination(input));
    case 2:
        return CustomerAccountState::codeSent(destination(input));
    case 3:
        return CustomerAccountState::awaitingEmail(text(input));
    case 4: {
        CustomerAccountSummary summary;
        // Without an email the summary keeps its defaults, yet the signed-in check still demands a
        // label that is not empty.
        if (input.ConsumeBool())
            summary.email = text(input);
        return CustomerAccountState::signedIn(summary);
    }
    case 5:
        return CustomerAccountState::failed(text(input));
    case 6:
        return CustomerAccountState::unavailable();
    case 7:
        return CustomerAccountState::signedOut();
    default:
        return CustomerAccountState::verifying();
    }
}

} // namespace

// Values are drawn in a fixed order, so moving a draw changes what a saved input means. Once the
// bytes run out, draws yield their minimum: an empty input gives authorizing with google and the
// smallest 64-bit tick count as `now`.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    AccountPanelInput panel;
    panel.state = state(input);
    // Braces evaluate left to right, which keeps these four draws in the same order under every
    // compiler.
    panel.capabilities = {input.ConsumeBool(), input.ConsumeBool(), input.ConsumeBool(), input.ConsumeBool()};
    panel.restoreFinished = input.ConsumeBool();
    panel.now = Date(Date::duration(input.ConsumeIntegral<std::int64_t>()));
    if (input.ConsumeBool())
        panel.cooldownUntil = dateFrom(input, panel.now);

    AccountForm form;
    form.email = QString::fromStdString(text(input));
    form.phone = QString::fromStdString(text(input));
    form.code = QString::fromStdString(text(input));
    form.password = QString::fromStdString(text(input));
    form.codeMethod = input.ConsumeBool() ? AccountCodeMethod::phone : AccountCodeMethod::email;
    // The cast checks nothing, so the range 0 to 2 has to stay in step with the enumerators.
    form.passwordMode = static_cast<AccountPasswordMode>(input.ConsumeIntegralInRange<int>(0, 2));

    const AccountPanelView view = accountPanelView(panel, form);
    const std::int64_t wait = accountTexts::remainingCooldownSeconds(panel.cooldownUntil, panel.now);
    require(wait >= 0 && wait <= accountTexts::longestCountdownSeconds);
    require(!accountTexts::spokenWait(wait).isEmpty());

    using Case = CustomerAccountState::Case;
    using Content = AccountPanelView::Content;
    switch (panel.state.kind()) {
    case Case::signedOut:
    case Case::failed:
        require(view.content == Content::signIn);
        require(!view.primaryTitle.isEmpty() && !view.codeSendTitle.isEmpty());
        // This binds one way only: a wait of 30 with the button enabled aborts, while a wait of 0
        // with it disabled passes.
        require(!(wait > 0 && view.codeSendEnabled));
        require(!view.primaryEnabled || panel.capabilities.email);
        // Both sides go through the same conversion, so a message with invalid UTF-8 still
        // compares equal.
        if (panel.state.kind() == Case::failed)
            require(view.failure && *view.failure == QString::fromStdString(*panel.state.message()));
        break;
    case Case::codeSent:
        require(view.content == Content::codeEntry);
        require(!(wait > 0 && view.resendEnabled));
        // Equality binds both ways: a count of 5 must leave verifying off and 6 must turn it on,
        // whatever the wait.
        require(view.verifyEnabled == (accountTexts::codeDigitCount(form.code) >= 6));
        break;
    case Case::signedIn:
        require(view.content == Content::signedIn && !view.accountLabel.isEmpty());
        break;
    case Case::awaitingEmail:
        require(view.content == Content::awaitingEmail);
        break;
    case Case::unavailable:
        // Until the restore has finished, unavailable must show as progress.
        require(view.content == (panel.restoreFinished ? Content::notConfigured : Content::progress));
        break;
    // Authorizing, sendingCode and verifying arrive here; a new state would too, and would be held
    // to showing progress with a text.
    default:
        require(view.content == Content::progress && !view.progressText.isEmpty());
        break;
    }
    return 0;
}
