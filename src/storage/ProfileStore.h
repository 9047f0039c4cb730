#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/Uuid.h"
#include "model/WritingProfile.h"
#include "storage/Bytes.h"

namespace tolvane {

class StoreCore;

// Writing profiles and the preferences table: LocalStore::profiles().
class ProfileStore final {
public:
    explicit ProfileStore(StoreCore& core) : core_(core) {}
    ProfileStore(const ProfileStore&) = delete;
    ProfileStore& operator=(const ProfileStore&) = delete;

    static constexpr std::string_view templateInferencePreference = "writing-profile-template-inference-v1";

    // Live profiles, newest `updated_at` first; an undecodable one is left out with an error
    // line; a key that cannot be had fails the read.
    std::vector<WritingProfile> writingProfiles();
    // Inserts or replaces the profile under its own `updatedAt`; a tombstone stays deleted.
    void saveWritingProfile(const WritingProfile& profile);
    // Turns a live profile into a tombstone, raising its revision when its payload reads.
    void deleteWritingProfile(const Uuid& id);
    // Gives older profiles a template once in the database's life; returns how many got one.
    std::int64_t inferWritingProfileTemplates();

    std::optional<Bytes> preferenceData(std::string_view key);
    // `json` is the value already encoded with the store's encoder.
    void setPreference(std::string_view key, std::span<const std::uint8_t> json);
    void setPreference(std::string_view key, bool value);
    void setPreference(std::string_view key, const char* json) = delete; // would bind to the bool form
    // Absent when the key is; a stored value of another JSON type throws.
    std::optional<Uuid> preferenceUUID(std::string_view key);
    std::optional<bool> preferenceBool(std::string_view key);
    std::optional<std::int64_t> preferenceInt(std::string_view key);

    // The sealed payload of a `writing_profiles` row, both ways (transcript key, store JSON).
    WritingProfile openWritingProfile(std::span<const std::uint8_t> sealed) const;
    Bytes sealWritingProfile(const WritingProfile& profile) const;

private:
    StoreCore& core_;
};

} // namespace tolvane
