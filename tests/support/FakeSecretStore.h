#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/SecretStore.h"

namespace tolvane::testing {

// In-memory secret store whose next statuses can be scripted (a cancelled prompt, a
// locked keyring) and which counts the calls that reach it.
//
// By default it keeps the port's contract. Two switches bring back what a bare Secret
// Service does where that contract has to be earned: `addReplaces` makes `add` overwrite an
// existing item as libsecret's store does, and `lockedItems` are items whose collection stays
// locked because the unlock prompt is dismissed (they are answered with `lockedStatus`).
class FakeSecretStore final : public SecretStore {
public:
    using Address = std::pair<std::string, std::string>;

    Capability probe() override {
        return available ? Capability::yes() : Capability::no("fake store is off");
    }

    SecretLookup find(const std::string& service, const std::string& account) override {
        enter("find");
        std::lock_guard lock(mutex);
        ++findCalls;
        if (auto s = scripted(findStatuses))
            return {*s, std::nullopt};
        auto it = items.find({service, account});
        if (it == items.end())
            return {SecretStatus::itemNotFound, std::nullopt};
        if (lockedItems.count({service, account}))
            return {lockedStatus, std::nullopt};
        if (itemsWithoutData.count({service, account}))
            return {SecretStatus::success, std::nullopt};
        return {SecretStatus::success, it->second};
    }
    std::int32_t add(const std::string& service, const std::string& account,
                     const std::vector<std::uint8_t>& data) override {
        enter("add");
        std::lock_guard lock(mutex);
        ++addCalls;
        if (auto s = scripted(addStatuses))
            return *s;
        if (items.count({service, account}) && !addReplaces)
            return SecretStatus::duplicateItem;
        items[{service, account}] = data;
        lockedItems.erase({service, account});
        return SecretStatus::success;
    }
    std::int32_t update(const std::string& service, const std::string& account,
                        const std::vector<std::uint8_t>& data) override {
        enter("update");
        std::lock_guard lock(mutex);
        auto it = items.find({service, account});
        if (it == items.end())
            return SecretStatus::itemNotFound;
        if (lockedItems.count({service, account}))
            return lockedStatus;
        it->second = data;
        return SecretStatus::success;
    }
    std::int32_t remove(const std::string& service, const std::string& account) override {
        enter("remove");
        std::lock_guard lock(mutex);
        if (auto s = scripted(removeStatuses))
            return *s;
        if (lockedItems.count({service, account}))
            return lockedStatus;
        return items.erase({service, account}) ? SecretStatus::success : SecretStatus::itemNotFound;
    }

    std::mutex mutex;
    bool available = true;
    std::map<Address, std::vector<std::uint8_t>> items;
    std::map<Address, bool> itemsWithoutData;
    std::set<Address> lockedItems;
    std::int32_t lockedStatus = SecretStatus::userCanceled;
    bool addReplaces = false;
    std::deque<std::int32_t> findStatuses; // consumed one per call before the real answer
    std::deque<std::int32_t> addStatuses;
    std::deque<std::int32_t> removeStatuses;
    int findCalls = 0;
    int addCalls = 0;
    // Runs on the caller's thread before each call, outside the lock: a test parks a call
    // here (a prompt the user has not answered yet) or notes which thread made it.
    std::function<void(const char* call)> beforeCall;

private:
    void enter(const char* call) {
        if (beforeCall)
            beforeCall(call);
    }
    static std::optional<std::int32_t> scripted(std::deque<std::int32_t>& queue) {
        if (queue.empty())
            return std::nullopt;
        auto s = queue.front();
        queue.pop_front();
        return s;
    }
};

} // namespace tolvane::testing
