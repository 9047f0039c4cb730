// Arbitrary bytes as a callback address handed to the program by any other program or page:
// `callbackParameters` and every check of `completeSocialSignIn` before it would ask the
// service anything. A client with no browser sign-in waiting and no e-mail link expected must
// refuse every address with one of its own sentences and store nothing; a client whose browser
// sign-in waits must do the same and still be waiting afterwards, for only its own callback.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QUrl>
#include <QUrlQuery>

#include "cloud/SupabaseAuthClient.h"
#include "platform/SecretStore.h"

using namespace tolvane;

namespace {

// Holds nothing; a write would be a failed check.
class NoSecrets final : public SecretStore {
public:
    Capability probe() override { return Capability::yes(); }
    SecretLookup find(const std::string&, const std::string&) override { return {}; }
    std::int32_t add(const std::string&, const std::string&, const std::vector<std::uint8_t>&) override {
        std::abort();
    }
    std::int32_t update(const std::string&, const std::string&, const std::vector<std::uint8_t>&) override {
        std::abort();
    }
    std::int32_t remove(const std::string&, const std::string&) override {
        return SecretStatus::itemNotFound;
    }
};

SupabaseAuthClient& client() {
    static int argc = 1;
    static char name[] = "sign_in_callback_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static auto instance = std::make_shared<SupabaseAuthClient>(
        SupabaseAuthClient::Configuration{QUrl("http://127.0.0.1:9"), "sb_publishable_fuzz"},
        std::make_shared<SessionStore>(std::make_shared<NoSecrets>()), std::make_shared<HttpTransport>());
    return *instance;
}

// A client whose Google sign-in waits, and the address that sign-in's own callback would have.
struct Waiting {
    std::shared_ptr<SupabaseAuthClient> client;
    QUrl own;
};

Waiting& waiting() {
    client();
    static Waiting instance = [] {
        Waiting w;
        w.client = std::make_shared<SupabaseAuthClient>(
            SupabaseAuthClient::Configuration{QUrl("http://127.0.0.1:9"), "sb_publishable_fuzz"},
            std::make_shared<SessionStore>(std::make_shared<NoSecrets>()), std::make_shared<HttpTransport>());
        const QUrl address = w.client->socialSignInURL(SocialSignInProvider::google);
        const QString redirect =
            QUrlQuery(address).queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded);
        w.own = QUrl(redirect + QStringLiteral("&code=own"));
        return w;
    }();
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const QUrl& url : {QUrl::fromEncoded(bytes), QUrl(QString::fromUtf8(bytes))}) {
        (void)SupabaseAuthClient::callbackParameters(url);
        auto task = client().completeSocialSignIn(url);
        // Every refusal happens before the first wait, so the task is already done.
        if (!task.isReady())
            std::abort();
        auto forged = waiting().client->completeSocialSignIn(url);
        if (!forged.isReady() || !waiting().client->isBrowserSignInCallback(waiting().own))
            std::abort();
    }
    return 0;
}
