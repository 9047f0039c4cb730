/*
 * Passes profile and preference calls straight to the shared StoreCore and returns its results
 * unchanged. Nothing is cached or caught here, so errors from the core reach the caller. The core
 * is held by reference and must outlive this object.
 */
#include "storage/ProfileStore.h"

#include "storage/StoreCore.h"

namespace tolvane {

std::vector<WritingProfile> ProfileStore::writingProfiles() {
    return core_.writingProfiles();
}

void ProfileStore::saveWritingProfile(const WritingProfile& profile) {
    core_.saveWritingProfile(profile);
}

void ProfileStore::deleteWritingProfile(const Uuid& id) {
    core_.deleteWritingProfile(id);
}

std::int64_t ProfileStore::inferWritingProfileTemplates() {
    return core_.inferWritingProfileTemplates();
}

std::optional<Bytes> ProfileStore::preferenceData(std::string_view key) {
    return core_.preferenceData(key);
}

// The argument type picks the overload: a byte span lands here as encoded JSON, a bool in the one
// below.
void ProfileStore::setPreference(std::string_view key, std::span<const std::uint8_t> json) {
    core_.setPreference(key, json);
}

void ProfileStore::setPreference(std::string_view key, bool value) {
    core_.setPreference(key, value);
}

std::optional<Uuid> ProfileStore::preferenceUUID(std::string_view key) {
    return core_.preferenceUUID(key);
}

std::optional<bool> ProfileStore::preferenceBool(std::string_view key) {
    return core_.preferenceBool(key);
}

std::optional<std::int64_t> ProfileStore::preferenceInt(std::string_view key) {
    return core_.preferenceInt(key);
}

// const covers only this object; it does not reach the StoreCore behind the reference.
WritingProfile ProfileStore::openWritingProfile(std::span<const std::uint8_t> sealed) const {
    return core_.openWritingProfile(sealed);
}

Bytes ProfileStore::sealWritingProfile(const WritingProfile& profile) const {
    return core_.sealWritingProfile(profile);
}

} // namespace tolvane
