/*
 * Reads and writes secrets through libsecret's blocking calls and turns each outcome into a
 * SecretStatus code, so callers see no GLib type. Items are matched by schema plus the service and
 * account attributes. Saving in libsecret replaces a matching item, so add and update each look
 * the item up first and pass on to store only when it is absent or present respectively. GLib
 * errors go through one mapping, and a call that ends without an error and without a match counts
 * as itemNotFound.
 */
#include "platform/linux/LibsecretSecretStore.h"

#include <libsecret/secret.h>

namespace tolvane {

namespace {

// libsecret matches on the schema name as well as the attributes, so items saved under one name
// are not found under another. The null entry ends the attribute list.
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
    // Codes mean something only within their domain, so the domain is compared first. An unlisted
    // D-Bus code becomes notAvailable, while unlisted codes of the other domains fall through to
    // ioError.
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

// GLib wants the error pointer null before a call, and g_error_free does not take null, hence the
// initial value and the check.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error)
            g_error_free(error);
    }
};

} // namespace

Capability LibsecretSecretStore::probe() {
    // A real lookup is the test: itemNotFound also proves that the service answered.
    auto lookup = find("com.orvesta.wendral.probe", "probe");
    if (lookup.status == SecretStatus::success || lookup.status == SecretStatus::itemNotFound)
        return Capability::yes();
    return Capability::no("No Secret Service answered on the session bus (" +
                          KeychainError::messageFor(lookup.status) + ")");
}

SecretLookup LibsecretSecretStore::find(const std::string& service, const std::string& account) {
    ErrorHolder e;
    SecretValue* value = secret_password_lookup_binary_sync(
        schema(), nullptr, &e.error, "service", service.c_str(), "account", account.c_str(), nullptr);
    if (e.error)
        return {statusFor(e.error), std::nullopt};
    // No value and no error means that nothing matched, so the error has to be checked first.
    if (!value)
        return {SecretStatus::itemNotFound, std::nullopt};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The bytes belong to value and are copied out before the unref. Using the length keeps zero
    // bytes inside a secret.
    SecretLookup result{SecretStatus::success, std::vector<std::uint8_t>(bytes, bytes + length)};
    secret_value_unref(value);
    return result;
}

std::int32_t LibsecretSecretStore::store(const std::string& service, const std::string& account,
                                         const std::vector<std::uint8_t>& data) {
    ErrorHolder e;
    // The explicit size matters, since a negative length would make libsecret measure the data as
    // a null-terminated string.
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(data.data()),
                                          static_cast<gssize>(data.size()), "application/octet-stream");
    const std::string label = "Tolvane " + service + " " + account;
    gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                    nullptr, &e.error, "service", service.c_str(), "account",
                                                    account.c_str(), nullptr);
    secret_value_unref(value);
    if (e.error)
        return statusFor(e.error);
    return ok ? SecretStatus::success : SecretStatus::ioError;
}

std::int32_t LibsecretSecretStore::add(const std::string& service, const std::string& account,
                                       const std::vector<std::uint8_t>& data) {
    auto existing = find(service, account);
    if (existing.status == SecretStatus::success)
        return SecretStatus::duplicateItem;
    // A failed lookup says nothing about absence, so its status is returned and nothing gets
    // overwritten.
    if (existing.status != SecretStatus::itemNotFound)
        return existing.status;
    return store(service, account, data);
}

std::int32_t LibsecretSecretStore::update(const std::string& service, const std::string& account,
                                          const std::vector<std::uint8_t>& data) {
    auto existing = find(service, account);
    if (existing.status != SecretStatus::success)
        return existing.status;
    return store(service, account, data);
}

std::int32_t LibsecretSecretStore::remove(const std::string& service, const std::string& account) {
    ErrorHolder e;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &e.error, "service", service.c_str(),
                                                  "account", account.c_str(), nullptr);
    if (e.error)
        return statusFor(e.error);
    // False without an error means that no item matched.
    return removed ? SecretStatus::success : SecretStatus::itemNotFound;
}

} // namespace tolvane
