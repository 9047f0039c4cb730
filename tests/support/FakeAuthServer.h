#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/Uuid.h"
#include "support/FakeHttpServer.h"

namespace tolvane::testing {

// The hosted authentication service's protocol, in memory: accounts with passwords, one-time
// codes, rotating refresh tokens (a spent one is refused), PKCE codes bound to their S256
// challenge, and the sign-in options. Every request must carry the anonymous key.
class FakeAuthServer final : public FakeHttpServer {
public:
    struct Account {
        Uuid id = Uuid::random();
        std::string email;
        std::string password;
    };

    std::string anonKey = "sb_publishable_fake";
    std::map<std::string, bool> external{{"email", true}, {"google", true}, {"apple", false}};
    // Sign-up answers with a session (true) or asks for e-mail confirmation (false).
    bool autoConfirm = false;
    int expiresIn = 3600;

    Account& addAccount(std::string email, std::string password);
    // The code the last "otp" request sent to this e-mail address or phone number.
    std::optional<std::string> lastCode(const std::string& destination) const;
    // The account an access token belongs to, while it is live.
    std::optional<Account> accountForAccessToken(const std::string& token) const;
    // Tokens as a link in an e-mail would carry them.
    std::pair<std::string, std::string> issueTokens(const std::string& email);
    bool isRefreshTokenLive(const std::string& token) const { return liveRefresh_.count(token) > 0; }
    int refreshCount() const { return refreshes_; }
    int logoutCount() const { return logouts_; }

protected:
    FakeReply respond(const RecordedRequest& request) override;

private:
    FakeReply session(const std::string& email);
    FakeReply token(const RecordedRequest& request);
    FakeReply authorize(const RecordedRequest& request);

    std::map<std::string, Account> accounts_;
    std::map<std::string, std::string> codes_;        // destination → code
    std::map<std::string, std::string> access_;       // access token → e-mail
    std::set<std::string> liveRefresh_;               // refresh tokens not yet spent
    std::map<std::string, std::string> refreshOwner_; // refresh token → e-mail
    struct Grant {
        std::string challenge;
        std::string email;
    };
    std::map<std::string, Grant> grants_; // authorisation code → its challenge
    int counter_ = 0;
    int refreshes_ = 0;
    int logouts_ = 0;
};

} // namespace tolvane::testing
