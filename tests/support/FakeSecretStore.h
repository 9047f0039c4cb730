#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "platform/SecretStore.h"

namespace tolvane::testing {

// In-memory secret store whose next statuses can be scripted (a cancelled prompt, a
// locked keyring) and which counts the calls that reach it.
class FakeSecretStore final : public SecretStore {
public:
    Capability probe() override {
        return available ? Capability::yes() : Capability::no("fake store is off");
    }

    SecretLookup find(const std::string& service, const std::string& account) override {
        std::lock_guard lock(mutex);
        ++findCalls;
        if (auto s = scripted(findStatuses))
            return {*s, std::nullopt};
        auto it = items.find({service, account});
        if (it == items.end())
            return {SecretStatus::itemNotFound, std::nullopt};
        if (itemsWithoutData.count({service, account}))
            return {SecretStatus::success, std::nullopt};
        return {SecretStatus::success, it->second};
    }
    std::int32_t add(const std::string& service, const std::string& account,
                     const std::vector<std::uint8_t>& data) override {
        std::lock_guard lock(mutex);
        ++addCalls;
        if (auto s = scripted(addStatuses))
            return *s;
        if (items.count({service, account}))
            return SecretStatus::duplicateItem;
        items[{service, account}] = data;
        return SecretStatus::success;
    }
    std::int32_t update(const std::string& service, const std::string& account,
                        const std::vector<std::uint8_t>& data) override {
        std::lock_guard lock(mutex);
        auto it = items.find({service, account});
        if (it == items.end())
            return SecretStatus::itemNotFound;
        it->second = data;
        return SecretStatus::success;
    }
    std::int32_t remove(const std::string& service, const std::string& account) override {
        std::lock_guard lock(mutex);
        if (auto s = scripted(removeStatuses))
            return *s;
        return items.erase({service, account}) ? SecretStatus::success : SecretStatus::itemNotFound;
    }

    std::mutex mutex;
    bool available = true;
    std::map<std::pair<std::string, std::string>, std::vector<std::uint8_t>> items;
    std::map<std::pair<std::string, std::string>, bool> itemsWithoutData;
    std::deque<std::int32_t> findStatuses; // consumed one per call before the real answer
    std::deque<std::int32_t> addStatuses;
    std::deque<std::int32_t> removeStatuses;
    int findCalls = 0;
    int addCalls = 0;

private:
    static std::optional<std::int32_t> scripted(std::deque<std::int32_t>& queue) {
        if (queue.empty())
            return std::nullopt;
        auto s = queue.front();
        queue.pop_front();
        return s;
    }
};

} // namespace tolvane::testing
