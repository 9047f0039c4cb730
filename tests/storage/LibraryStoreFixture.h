#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "base/Log.h"
#include "storage/LocalStore.h"
#include "storage/StoreCore.h"
#include "support/FakeSecretStore.h"

namespace tolvane::testing {

// A whole-second moment, so dates come back exactly from both the seconds columns and the
// millisecond JSON documents.
inline const Date storeEpoch = dateFromSecondsSince1970(1'750'000'000.0);

// A file store in a temporary folder, on a clock that moves only when told to, with every
// "local-store" line captured.
class LibraryStoreTest : public ::testing::Test {
protected:
    LogCapture log;
    QTemporaryDir dir;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<ManualWallClock> clock = std::make_shared<ManualWallClock>(storeEpoch);
    std::unique_ptr<LocalStore> store = openStore();

    std::unique_ptr<LocalStore> openStore() {
        LocalStore::Options options;
        options.dataFolder = std::filesystem::path(dir.path().toStdString());
        options.secretStore = secrets;
        options.keyService = "tolvane.tests";
        options.clock = clock;
        return LocalStore::open(options);
    }

    std::vector<std::string> storeErrors() const { return log.messages("local-store"); }

    template <class... Args> void execute(std::string_view sql, const Args&... args) {
        storeCore(*store).write([&](WriteTransaction& transaction) { transaction.execute(sql, args...); });
    }

    template <class... Args> std::int64_t integerOf(std::string_view sql, const Args&... args) {
        return storeCore(*store).read([&](ReadTransaction& transaction) {
            auto rows = transaction.query(sql, args...);
            EXPECT_TRUE(rows.next()) << sql;
            return rows.integer("value");
        });
    }

    template <class... Args> std::optional<double> realOf(std::string_view sql, const Args&... args) {
        return storeCore(*store).read([&](ReadTransaction& transaction) -> std::optional<double> {
            auto rows = transaction.query(sql, args...);
            if (!rows.next())
                return std::nullopt;
            return rows.optionalReal("value");
        });
    }

    template <class... Args> std::optional<Bytes> blobOf(std::string_view sql, const Args&... args) {
        return storeCore(*store).read([&](ReadTransaction& transaction) -> std::optional<Bytes> {
            auto rows = transaction.query(sql, args...);
            if (!rows.next())
                return std::nullopt;
            return rows.optionalBlob("value");
        });
    }

    // Sealed under a key this store does not have, as data from another machine would be.
    static Bytes sealedUnderAnotherKey(std::string_view plaintext) {
        return CryptoVault::inMemory().seal(plaintext, CryptoVault::KeyPurpose::transcript);
    }

    Bytes sealed(std::string_view plaintext) const {
        return store->vault().seal(plaintext, CryptoVault::KeyPurpose::transcript);
    }
};

} // namespace tolvane::testing
