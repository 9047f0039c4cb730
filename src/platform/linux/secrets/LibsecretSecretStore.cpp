#include "platform/linux/secrets/LibsecretSecretStore.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <libsecret/secret.h>

namespace tolvane {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.orvesta.wendral.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

// Keeps the distinctions callers rely on: cancelled and locked are remembered and
// not retried, "unavailable" must never lead to a new key being made.
std::int32_t statusFor(const GError* error) {
    if (error->domain == G_IO_ERROR) {
        if (error->code == G_IO_ERROR_CANCELLED)
            return SecretStatus::userCanceled;
        if (error->code == G_IO_ERROR_TIMED_OUT)
            return SecretStatus::timedOut;
        if (error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_FAILED)
            return SecretStatus::notAvailable;
    }
    if (error->domain == G_DBUS_ERROR) {
        if (error->code == G_DBUS_ERROR_TIMEOUT || error->code == G_DBUS_ERROR_TIMED_OUT ||
            error->code == G_DBUS_ERROR_NO_REPLY)
            return SecretStatus::timedOut;
        return SecretStatus::notAvailable;
    }
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED)
            return SecretStatus::authFailed;
        if (error->code == SECRET_ERROR_NO_SUCH_OBJECT)
            return SecretStatus::itemNotFound;
        if (error->code == SECRET_ERROR_ALREADY_EXISTS)
            return SecretStatus::duplicateItem;
    }
    return SecretStatus::ioError;
}

// An unlock of something we know exists: whatever goes wrong, it is not "not found".
std::int32_t unlockStatusFor(const GError* error) {
    const auto status = statusFor(error);
    if (status == SecretStatus::userCanceled || status == SecretStatus::timedOut)
        return status;
    return SecretStatus::authFailed;
}

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error)
            g_error_free(error);
    }
};

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T> using Ref = std::unique_ptr<T, ObjectUnref>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

std::unique_ptr<GHashTable, TableUnref> attributesFor(const std::string& service,
                                                      const std::string& account) {
    return std::unique_ptr<GHashTable, TableUnref>(
        secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr));
}

// Asks the Secret Service to unlock one object; success only when it really is unlocked.
std::int32_t unlock(SecretService* secretService, gpointer object) {
    ErrorHolder e;
    GList* objects = g_list_append(nullptr, object);
    GList* unlocked = nullptr;
    const gint count = secret_service_unlock_sync(secretService, objects, nullptr, &unlocked, &e.error);
    g_list_free(objects);
    g_list_free_full(unlocked, g_object_unref);
    if (e.error)
        return unlockStatusFor(e.error);
    // No error and nothing unlocked: the user dismissed the prompt (or none could be shown).
    return count > 0 ? SecretStatus::success : SecretStatus::userCanceled;
}

struct Matches {
    std::int32_t status = SecretStatus::itemNotFound;
    Ref<SecretService> secretService;
    // Unlocked, with the one to read first: the oldest, as the key that sealed the oldest data.
    std::vector<Ref<SecretItem>> items;
};

// Every item with our attributes, whether or not its collection is locked, so that a locked
// key is never mistaken for a missing one; locked ones are unlocked (which may prompt).
Matches search(const std::string& service, const std::string& account) {
    Matches result;
    ErrorHolder e;
    result.secretService.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e.error));
    if (e.error || !result.secretService) {
        result.status = e.error ? statusFor(e.error) : SecretStatus::notAvailable;
        if (result.status == SecretStatus::itemNotFound)
            result.status = SecretStatus::notAvailable;
        return result;
    }
    auto attributes = attributesFor(service, account);
    GList* found = secret_service_search_sync(result.secretService.get(), schema(), attributes.get(),
                                              SECRET_SEARCH_ALL, nullptr, &e.error);
    if (e.error) {
        result.status = statusFor(e.error);
        if (result.status == SecretStatus::itemNotFound)
            result.status = SecretStatus::ioError;
        return result;
    }
    for (GList* node = found; node; node = node->next)
        result.items.emplace_back(SECRET_ITEM(node->data)); // takes the list's reference
    g_list_free(found);
    if (result.items.empty())
        return result;

    std::stable_sort(result.items.begin(), result.items.end(), [](const auto& a, const auto& b) {
        const bool aLocked = secret_item_get_locked(a.get());
        const bool bLocked = secret_item_get_locked(b.get());
        if (aLocked != bLocked)
            return !aLocked;
        return secret_item_get_created(a.get()) < secret_item_get_created(b.get());
    });
    for (const auto& item : result.items) {
        if (!secret_item_get_locked(item.get()))
            continue;
        if (auto status = unlock(result.secretService.get(), item.get()); status != SecretStatus::success) {
            // One locked item is reason enough not to answer: it may be the key that matters.
            result.status = status;
            return result;
        }
    }
    result.status = SecretStatus::success;
    return result;
}

// Best effort: a label is only what a keyring manager shows, so a failure changes nothing else.
void relabel(SecretItem* item, const std::string& label) {
    gchar* current = secret_item_get_label(item);
    const bool same = current && label == current;
    g_free(current);
    if (same)
        return;
    ErrorHolder e;
    secret_item_set_label_sync(item, label.c_str(), nullptr, &e.error);
}

} // namespace

std::string LibsecretSecretStore::itemLabel(const std::string& account) {
    static const std::pair<const char*, const char*> known[] = {
        {"transcript-v1", "Tolvane history encryption key"},
        {"recovery-audio-v1", "Tolvane recovery audio encryption key"},
        {"session-v1", "Tolvane session encryption key"},
        {"supabase", "Tolvane account sign-in"},
        {"mistral-api-key", "Tolvane Mistral API key"},
    };
    for (const auto& [name, label] : known)
        if (account == name)
            return label;
    return "Tolvane " + account;
}

Capability LibsecretSecretStore::probe() {
    ErrorHolder e;
    Ref<SecretService> secretService(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &e.error));
    if (!e.error && secretService) {
        // A bus without a Secret Service still hands out a proxy; ask it something.
        auto attributes = attributesFor("com.orvesta.wendral.probe", "probe");
        GList* found = secret_service_search_sync(secretService.get(), schema(), attributes.get(),
                                                  SECRET_SEARCH_ALL, nullptr, &e.error);
        g_list_free_full(found, g_object_unref);
        if (!e.error)
            return Capability::yes();
    }
    const auto status = e.error ? statusFor(e.error) : SecretStatus::notAvailable;
    return Capability::no("No Secret Service answered on the session bus (" +
                          KeychainError::messageFor(status) + ")");
}

SecretLookup LibsecretSecretStore::find(const std::string& service, const std::string& account) {
    auto matches = search(service, account);
    if (matches.status != SecretStatus::success)
        return {matches.status, std::nullopt};
    SecretItem* item = matches.items.front().get();
    ErrorHolder e;
    if (!secret_item_load_secret_sync(item, nullptr, &e.error))
        return {e.error ? unlockStatusFor(e.error) : SecretStatus::authFailed, std::nullopt};
    relabel(item, itemLabel(account));
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (!value)
        return {SecretStatus::authFailed, std::nullopt};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (!bytes || length == 0)
        return {SecretStatus::success, std::nullopt};
    return {SecretStatus::success, std::vector<std::uint8_t>(bytes, bytes + length)};
}

std::int32_t LibsecretSecretStore::add(const std::string& service, const std::string& account,
                                       const std::vector<std::uint8_t>& data) {
    // The lookup and the creation are one step for this process; the key vault adds its
    // own lock across processes.
    static std::mutex creation;
    std::lock_guard lock(creation);
    auto matches = search(service, account);
    if (matches.status == SecretStatus::success)
        return SecretStatus::duplicateItem;
    if (matches.status != SecretStatus::itemNotFound)
        return matches.status;

    SecretService* secretService = matches.secretService.get();
    ErrorHolder e;
    Ref<SecretCollection> collection(secret_collection_for_alias_sync(
        secretService, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &e.error));
    if (e.error)
        return statusFor(e.error);
    if (!collection) {
        // A fresh session without a default keyring: make one (the service may prompt for its password).
        collection.reset(secret_collection_create_sync(secretService, "Login", SECRET_COLLECTION_DEFAULT,
                                                       SECRET_COLLECTION_CREATE_NONE, nullptr, &e.error));
        if (e.error || !collection)
            return e.error ? unlockStatusFor(e.error) : SecretStatus::ioError;
    }
    if (secret_collection_get_locked(collection.get())) {
        if (auto status = unlock(secretService, collection.get()); status != SecretStatus::success)
            return status;
    }

    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()),
                         "application/octet-stream"));
    auto attributes = attributesFor(service, account);
    const std::string label = itemLabel(account);
    // CREATE_NONE: never replace. Should an item have appeared since the search, the service
    // keeps both and the lookup prefers the older one.
    Ref<SecretItem> item(secret_item_create_sync(collection.get(), schema(), attributes.get(), label.c_str(),
                                                 value.get(), SECRET_ITEM_CREATE_NONE, nullptr, &e.error));
    if (e.error)
        return statusFor(e.error);
    return item ? SecretStatus::success : SecretStatus::ioError;
}

std::int32_t LibsecretSecretStore::update(const std::string& service, const std::string& account,
                                          const std::vector<std::uint8_t>& data) {
    auto matches = search(service, account);
    if (matches.status != SecretStatus::success)
        return matches.status;
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()),
                         "application/octet-stream"));
    ErrorHolder e;
    if (!secret_item_set_secret_sync(matches.items.front().get(), value.get(), nullptr, &e.error))
        return e.error ? statusFor(e.error) : SecretStatus::ioError;
    return SecretStatus::success;
}

std::int32_t LibsecretSecretStore::remove(const std::string& service, const std::string& account) {
    auto matches = search(service, account);
    if (matches.status != SecretStatus::success)
        return matches.status;
    for (const auto& item : matches.items) {
        ErrorHolder e;
        if (!secret_item_delete_sync(item.get(), nullptr, &e.error))
            return e.error ? statusFor(e.error) : SecretStatus::ioError;
    }
    return SecretStatus::success;
}

} // namespace tolvane
