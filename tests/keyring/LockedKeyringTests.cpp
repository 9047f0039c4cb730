/*
 * Checks that a key in a locked keyring is reported as out of reach, and is neither taken for
 * missing nor replaced by a new one. The test stores a key while the default collection is open,
 * locks the collection for one scope, tries the store and a vault against it, and then reads the
 * key again once the scope has unlocked it. Locking, unlocking and counting go straight to the
 * Secret Service over D-Bus, so they do not depend on the store being tested.
 */
#include "storage/CryptoVault.h"

#include "base/Uuid.h"
#include "platform/linux/secrets/LibsecretSecretStore.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

using namespace tolvane;

namespace {

// The Secret Service's secret: session, parameters, value, content type.
struct DBusSecret {
    QDBusObjectPath session;
    // Stays empty in a plain session, where the value travels unencrypted.
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// The order of the fields gives the D-Bus signature (oayays), which the service expects;
// reordering them would change the type of the message.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusSecret& secret) {
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusSecret& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace

// Qt needs this at global scope, which is why the unnamed namespace closes before it and opens
// again after. QVariant::fromValue on a DBusSecret relies on it.
Q_DECLARE_METATYPE(DBusSecret)

namespace {

const QString secretsName = "org.freedesktop.secrets";
const QString secretsPath = "/org/freedesktop/secrets";
const QString serviceInterface = "org.freedesktop.Secret.Service";

// Blocks until the service answers. A failure comes back as an error message and not as an
// exception, so callers must check the reply or cope with missing arguments.
QDBusMessage callService(const QString& interface, const QString& method, const QVariantList& arguments) {
    auto message = QDBusMessage::createMethodCall(secretsName, secretsPath, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message);
}

QDBusObjectPath defaultCollection() {
    auto reply = callService(serviceInterface, "ReadAlias", {QString("default")});
    return reply.arguments().value(0).value<QDBusObjectPath>();
}

// Items with our attributes in any collection, locked or not, as the service itself counts them.
int itemsFor(const std::string& service, const std::string& account) {
    // Qt D-Bus cannot send this map type until it is registered; registering it again on a later
    // call does no harm.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QMap<QString, QString> attributes{{"service", QString::fromStdString(service)},
                                      {"account", QString::fromStdString(account)}};
    auto reply = callService(serviceInterface, "SearchItems", {QVariant::fromValue(attributes)});
    int count = 0;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // Adding both lists makes the count independent of the lock: one item gives 0 + 1 while locked
    // and 1 + 0 once open.
    for (const auto& list : reply.arguments()) // unlocked, then locked
        count += static_cast<int>(qdbus_cast<QList<QDBusObjectPath>>(list).size());
    return count;
}

// Locks the default keyring for the test and unlocks it again with its password when done
// (without a prompt, through GNOME Keyring's own interface), so later tests find it open.
class LockedDefaultCollection {
public:
    LockedDefaultCollection() : collection_(defaultCollection()) {
        // Registered here so that the destructor can send its password.
        qDBusRegisterMetaType<DBusSecret>();
        callService(serviceInterface, "Lock", {QVariant::fromValue(QList<QDBusObjectPath>{collection_})});
    }
    ~LockedDefaultCollection() {
        // The reply holds the algorithm's output first and the session's path second, hence
        // value(1) below.
        auto opened = callService(serviceInterface, "OpenSession",
                                  {QString("plain"), QVariant::fromValue(QDBusVariant(QString()))});
        DBusSecret password{
            opened.arguments().value(1).value<QDBusObjectPath>(), {}, "tolvane-test", "text/plain"};
        // The value sent must be the default keyring's own password, or the collection stays
        // locked for whatever runs next.
        callService("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                    {QVariant::fromValue(collection_), QVariant::fromValue(password)});
    }
    // Asks the service afresh each time. A failed call reads as false, so the test's check that
    // the lock took hold cannot pass by mistake.
    bool isLocked() const {
        auto message = QDBusMessage::createMethodCall(secretsName, collection_.path(),
                                                      "org.freedesktop.DBus.Properties", "Get");
        message.setArguments({QString("org.freedesktop.Secret.Collection"), QString("Locked")});
        auto reply = QDBusConnection::sessionBus().call(message);
        return reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
    }

private:
    QDBusObjectPath collection_;
};

} // namespace

TEST(LockedKeyring, ALockedKeyIsNeitherMissingNorReplaced) {
    auto store = std::make_shared<LibsecretSecretStore>();
    if (auto capability = store->probe(); !capability.available)
        GTEST_SKIP() << capability.reason;

    const std::string service = "com.orvesta.wendral.keys.locked." + Uuid::random().toString();
    const std::vector<std::uint8_t> key(32, 0x42);
    ASSERT_EQ(store->add(service, "transcript-v1", key), SecretStatus::success);
    {
        LockedDefaultCollection locked;
        // If the lock had not taken hold, the lookups below would say nothing about locked keys.
        ASSERT_TRUE(locked.isLocked());

        // No prompter runs here, so the unlock cannot succeed: the answer must say so.
        const auto lookup = store->find(service, "transcript-v1");
        EXPECT_TRUE(lookup.status == SecretStatus::userCanceled || lookup.status == SecretStatus::authFailed)
            << lookup.status;
        // The value differs from the stored key, so an overwrite would show in the comparison
        // after unlocking.
        EXPECT_NE(store->add(service, "transcript-v1", {1, 2, 3}), SecretStatus::success);

        auto vault = CryptoVault::keychainBacked(store, service);
        try {
            // This must throw: returning any key here would mean that the vault had taken locked
            // for absent and made a new one.
            vault.key(CryptoVault::KeyPurpose::transcript);
            ADD_FAILURE() << "a locked key was served";
        } catch (const KeychainError& error) {
            EXPECT_TRUE(error.status() == SecretStatus::userCanceled ||
                        error.status() == SecretStatus::authFailed)
                << error.status();
        }
        // Counted while still locked: 2 would mean a second key had been stored beside the first,
        // 0 that the first was gone.
        EXPECT_EQ(itemsFor(service, "transcript-v1"), 1);
    }

    // Once unlocked, the one item still holds the original key.
    auto found = store->find(service, "transcript-v1");
    ASSERT_EQ(found.status, SecretStatus::success);
    EXPECT_EQ(*found.data, key);
    EXPECT_EQ(itemsFor(service, "transcript-v1"), 1);
    store->remove(service, "transcript-v1");
}
