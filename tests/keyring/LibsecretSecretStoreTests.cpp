/*
 * Runs the libsecret-backed store against the real Secret Service of the session, and skips when
 * the store's probe says there is none to use. One test takes a single item through its whole life
 * by way of the store's own calls. The other goes around the store with plain libsecret calls, to
 * read the label an item carries and to plant an item with an older label. Random service names
 * keep the items apart from whatever else the keyring holds.
 */
#include "base/Uuid.h"
#include "platform/linux/secrets/LibsecretSecretStore.h"

#include <gtest/gtest.h>

#include <libsecret/secret.h>

using namespace tolvane;

TEST(LibsecretSecretStore, AddFindUpdateRemoveAgainstARealKeyring) {
    LibsecretSecretStore store;
    auto capability = store.probe();
    if (!capability.available)
        GTEST_SKIP() << capability.reason;

    const std::string service = "com.orvesta.wendral.test." + Uuid::random().toString();
    std::vector<std::uint8_t> key(32);
    // The values run 0, 7, 14 up to 31 * 7 = 217, so none wraps past 255 and no two bytes are
    // alike before the next line.
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(i * 7);
    // Byte 5 was 35. Byte 0 is zero already, so code that took the key for a C string would see it
    // as empty.
    key[5] = 0; // binary data with NUL bytes must survive

    EXPECT_EQ(store.find(service, "transcript-v1").status, SecretStatus::itemNotFound);
    EXPECT_EQ(store.add(service, "transcript-v1", key), SecretStatus::success);
    // The refused value differs from the stored one, so the lookup below also shows that the
    // failed add changed nothing.
    EXPECT_EQ(store.add(service, "transcript-v1", {1}), SecretStatus::duplicateItem);
    auto found = store.find(service, "transcript-v1");
    ASSERT_EQ(found.status, SecretStatus::success);
    EXPECT_EQ(*found.data, key);
    // Same service, other account: both parts have to match for an item to be found.
    EXPECT_EQ(store.find(service, "recovery-audio-v1").status, SecretStatus::itemNotFound);
    // The new value is shorter than the old 32 bytes, so any left-over tail would show in the next
    // comparison.
    EXPECT_EQ(store.update(service, "transcript-v1", {1, 2}), SecretStatus::success);
    EXPECT_EQ(*store.find(service, "transcript-v1").data, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(store.remove(service, "transcript-v1"), SecretStatus::success);
    EXPECT_EQ(store.find(service, "transcript-v1").status, SecretStatus::itemNotFound);
}

namespace {

// The label the keyring holds for the item of `service` and `account`, read as a keyring
// manager reads it: by the attributes every item of ours carries.
std::string labelInKeyring(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    // The table has no free functions and only borrows the strings' pointers, so both strings must
    // outlive it.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    // With no schema given, the attributes alone decide the match. The flags ask neither to unlock
    // items nor to load their secrets, as a label needs neither.
    GList* items = secret_service_search_sync(
        nullptr, nullptr, attributes, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL), nullptr, &error);
    g_hash_table_unref(attributes);
    // Failure and no match come back as text, so a caller's comparison prints what went wrong
    // instead of a bare mismatch.
    std::string label = error ? std::string("error: ") + error->message : std::string("none");
    if (error)
        g_error_free(error);
    if (items) {
        // Only the first match is read, which is enough while a service and account pair has one
        // item.
        gchar* text = secret_item_get_label(SECRET_ITEM(items->data));
        label = text ? text : "";
        g_free(text);
    }
    // The search hands over both the list and a reference to each item; an empty list is a null
    // pointer, which this call accepts.
    g_list_free_full(items, g_object_unref);
    return label;
}

// An item as an earlier release stored it: our schema and attributes, the label it then used.
void storeWithEarlierLabel(const std::string& service, const std::string& account) {
    // With SECRET_SCHEMA_NONE the schema's name is matched along with the attributes, so a lookup
    // under a different schema name would miss this item. The null name ends the attribute list.
    const SecretSchema schema = {"com.orvesta.wendral.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
    GError* error = nullptr;
    const std::string label = "Tolvane " + service + " " + account;
    // The attributes are passed as name and value pairs, and the last nullptr is what ends them.
    secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, label.c_str(), "earlier", nullptr, &error,
                               "service", service.c_str(), "account", account.c_str(), nullptr);
    ASSERT_EQ(error, nullptr) << error->message;
}

} // namespace

TEST(LibsecretSecretStore, AKeyringManagerListsItemsUnderTolvaneNamesAndEarlierItemsAreStillFound) {
    LibsecretSecretStore store;
    auto capability = store.probe();
    if (!capability.available)
        GTEST_SKIP() << capability.reason;

    const std::string service = "com.orvesta.wendral.keys.test." + Uuid::random().toString();
    ASSERT_EQ(store.add(service, "transcript-v1", {1, 2, 3}), SecretStatus::success);
    EXPECT_EQ(labelInKeyring(service, "transcript-v1"), "Tolvane history encryption key");

    // An item stored by an earlier release keeps its value and gets today's label once read.
    storeWithEarlierLabel(service, "recovery-audio-v1");
    const auto earlier = store.find(service, "recovery-audio-v1");
    ASSERT_EQ(earlier.status, SecretStatus::success);
    EXPECT_EQ(*earlier.data, (std::vector<std::uint8_t>{'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
    // This has to follow the find above, since it is that read which changes the label.
    EXPECT_EQ(labelInKeyring(service, "recovery-audio-v1"), "Tolvane recovery audio encryption key");

    // Removing both through the store also shows that it can delete an item it did not add itself.
    for (const char* account : {"transcript-v1", "recovery-audio-v1"})
        EXPECT_EQ(store.remove(service, account), SecretStatus::success);
}
