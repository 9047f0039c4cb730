/*
 * Exercises SQL parameter binding and typed column reads against one in-memory table. Rows go in
 * through a write transaction and come back in a separate read transaction, where getters look
 * columns up by name. The first test stores values that match their columns, including empty and
 * absent ones; the second stores values of the wrong type or range and expects an exception from
 * each read.
 */
#include "storage/Database.h"

#include "base/Error.h"
#include "storage/CryptoVault.h"

#include <gtest/gtest.h>

using namespace tolvane;

namespace {

class SqlStatementTest : public ::testing::Test {
protected:
    std::unique_ptr<Database> database = Database::openInMemory();

    void SetUp() override {
        database->write([](WriteTransaction& tx) {
            tx.execute("CREATE TABLE t (k TEXT PRIMARY KEY, txt TEXT, num INTEGER, real DOUBLE, data BLOB, "
                       "flag BOOLEAN, id TEXT, at DOUBLE, kind TEXT)");
        });
    }
};

} // namespace

TEST_F(SqlStatementTest, ArgumentsBindByTypeAndColumnsReadByName) {
    const auto id = Uuid::fromString("b921c3cb-3835-4e4b-9ba8-4bd8efd31313");
    const Date at = dateFromSecondsSince1970(1700000000.25);
    const std::optional<std::string> absent;
    const std::string text = "naïve";
    database->write([&](WriteTransaction& tx) {
        tx.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", "full", text, std::int64_t{1} << 40,
                   2.5, Bytes{0, 1, 2}, true, id, at, CryptoVault::KeyPurpose::recoveryAudio);
        tx.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", "empty", std::string(), 0, 0.0,
                   Bytes{}, false, absent, std::optional<Date>(), nullptr);
    });
    database->read([&](ReadTransaction& tx) {
        // Columns are listed in the reverse of table order, so a getter that relied on table
        // position would read the wrong one.
        auto full = tx.query("SELECT kind, at, id, flag, data, real, num, txt FROM t WHERE k = ?", "full");
        ASSERT_TRUE(full.next());
        EXPECT_EQ(full.text("txt"), "naïve");
        EXPECT_EQ(full.integer("num"), std::int64_t{1} << 40);
        EXPECT_EQ(full.real("real"), 2.5);
        EXPECT_EQ(full.blob("data"), (Bytes{0, 1, 2}));
        EXPECT_TRUE(full.boolean("flag"));
        EXPECT_EQ(full.uuid("id"), id);
        // The text stored for a Uuid is upper case even though it was parsed from lower case; raw
        // SQL that compares ids has to match that.
        EXPECT_EQ(full.text("id"), "B921C3CB-3835-4E4B-9BA8-4BD8EFD31313");
        EXPECT_EQ(full.date("at"), at);
        EXPECT_EQ(full.text("kind"), "recovery-audio-v1");
        EXPECT_FALSE(full.next());

        auto empty = tx.query("SELECT * FROM t WHERE k = ?", std::string("empty"));
        ASSERT_TRUE(empty.next());
        // Empty text and empty bytes stay empty values, never NULL.
        EXPECT_EQ(empty.optionalText("txt"), std::string());
        EXPECT_EQ(empty.optionalBlob("data"), Bytes{});
        EXPECT_FALSE(empty.boolean("flag"));
        EXPECT_FALSE(empty.optionalUuid("id"));
        EXPECT_FALSE(empty.optionalDate("at"));
        EXPECT_TRUE(empty.isNull("kind"));
    });
}

TEST_F(SqlStatementTest, DamagedValuesAreDecodingErrorsNotMadeUpValues) {
    database->write([](WriteTransaction& tx) {
        // SQLite column types are affinities, not constraints: 'seven' in the INTEGER column stays
        // text, x'00' in the TEXT column stays a blob, and 5 in the BLOB column stays an integer.
        // `kind` is not listed, so it is NULL.
        tx.execute("INSERT INTO t (k, txt, num, real, data, id, at) VALUES ('bad', x'00', 'seven', 'x', 5, "
                   "'not-a-uuid', 1e300)");
    });
    database->read([](ReadTransaction& tx) {
        auto row = tx.query("SELECT * FROM t");
        ASSERT_TRUE(row.next());
        EXPECT_THROW(row.text("txt"), DecodingError);    // a blob where text belongs
        EXPECT_THROW(row.integer("num"), DecodingError); // text where a number belongs
        EXPECT_THROW(row.real("real"), DecodingError);
        EXPECT_THROW(row.blob("data"), DecodingError);
        EXPECT_THROW(row.uuid("id"), DecodingError);
        EXPECT_THROW(row.date("at"), DecodingError);   // beyond any real moment
        EXPECT_THROW(row.text("kind"), DecodingError); // NULL in a required read
        // A missing column is a mistake in the query rather than damaged data, so it surfaces as
        // SQLite's own exception.
        EXPECT_THROW(row.text("no_such_column"), SQLite::Exception);
    });
}
