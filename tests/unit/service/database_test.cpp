/*
 * Exercises the SQLite wrapper through its public calls: opening on disk and in memory, binding
 * values, reporting errors and grouping writes in a transaction. Opening yields either a database
 * or an error text, so the tests assert on the database before using it. Statements then return an
 * optional set of rows, and a failed one leaves its reason in last_error. Each test opens a
 * database of its own, so no state passes between them.
 */
#include "service/database.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zemlo::service {
namespace {

using test::TempDir;

TEST(Database, AFileKeepsItsRowsAcrossReopeningAndIsPrivate) {
    TempDir dir;
    const auto path = dir / "service.db";
    {
        auto opened = Database::open(path);
        ASSERT_TRUE(opened.db) << opened.error;
        ASSERT_TRUE(opened.db->run_script(
            "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"));
        ASSERT_TRUE(opened.db->run("INSERT INTO users (name) VALUES (?)", {std::string("阿明")}));
    }
    // The inner scope has closed the first handle, so stat and the second open see what reached
    // the disk.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the permission bits: 0600 is read and write for the owner, nothing for
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto opened = Database::open(path);
    ASSERT_TRUE(opened.db) << opened.error;
    auto rows = opened.db->run("SELECT id, name FROM users");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].integer(0), 1);
    EXPECT_EQ((*rows)[0].text(1), "阿明");
}

TEST(Database, ValuesAreBoundNeverSpliced) {
    auto opened = Database::open_in_memory();
    ASSERT_TRUE(opened.db);
    Database& db = *opened.db;
    ASSERT_TRUE(db.run_script("CREATE TABLE t (v TEXT, n INTEGER, b BLOB);"));
    const std::string hostile = "x'); DROP TABLE t; --";
    // The explicit length 3 keeps the NUL; from the literal alone the string would end after "a".
    const std::string with_nul("a\0b", 3);
    ASSERT_TRUE(db.run("INSERT INTO t VALUES (?, ?, ?)",
                       {hostile, std::int64_t{-5}, with_nul}));
    ASSERT_TRUE(db.run("INSERT INTO t VALUES (?, ?, ?)", {nullptr, nullptr, nullptr}));
    auto rows = db.run("SELECT v, n, b FROM t ORDER BY rowid");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].text(0), hostile);
    EXPECT_EQ((*rows)[0].integer(1), -5);
    EXPECT_EQ((*rows)[0].text(2), with_nul);
    EXPECT_TRUE((*rows)[1].is_null(0));
    // Text of a NULL reads as "", so is_null is needed to tell it from an empty string.
    EXPECT_EQ((*rows)[1].text(0), "");
}

TEST(Database, ErrorsAreValuesWithAReason) {
    auto opened = Database::open_in_memory();
    ASSERT_TRUE(opened.db);
    Database& db = *opened.db;
    ASSERT_TRUE(db.run_script("CREATE TABLE t (v TEXT UNIQUE);"));
    struct Case {
        const char* sql;
        std::vector<SqlValue> params;
        const char* reason;
    };
    // The parameter rows cover too few values (none for one mark) and too many (two for one).
    const Case cases[] = {
        {"SELECT * FROM missing", {}, "no such table"},
        {"INSERT INTO t VALUES (?)", {}, "parameters"},
        {"INSERT INTO t VALUES (?)", {std::string("a"), std::string("b")}, "parameters"},
        {"SELECT 1; DELETE FROM t", {}, "more than one statement"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(db.run(c.sql, c.params)) << c.sql;
        EXPECT_NE(db.last_error().find(c.reason), std::string::npos)
            << c.sql << ": " << db.last_error();
    }
    // Passes the UNIQUE column only because the refused two-value insert above, which began with
    // "a", stored nothing.
    ASSERT_TRUE(db.run("INSERT INTO t VALUES ('a')"));
    EXPECT_FALSE(db.run("INSERT INTO t VALUES ('a')"));
    EXPECT_NE(db.last_error().find("UNIQUE"), std::string::npos) << db.last_error();
    EXPECT_FALSE(Database::open(std::filesystem::path("/nonexistent/folder/x.db")).db);
}

TEST(Database, ATransactionNotCommittedLeavesNothing) {
    auto opened = Database::open_in_memory();
    ASSERT_TRUE(opened.db);
    Database& db = *opened.db;
    ASSERT_TRUE(db.run_script("CREATE TABLE t (v INTEGER);"));
    {
        // Leaves its scope without commit, so the row with 1 is undone although the insert
        // succeeded.
        Transaction t = db.begin();
        ASSERT_TRUE(t.run("INSERT INTO t VALUES (1)"));
        EXPECT_EQ(t.changes(), 1);
        EXPECT_EQ(t.last_insert_id(), 1);
    }
    {
        Transaction t = db.begin();
        ASSERT_TRUE(t.run("INSERT INTO t VALUES (2)"));
        ASSERT_TRUE(t.commit());
    }
    auto rows = db.run("SELECT v FROM t");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].integer(0), 2);
}

}  // namespace
}  // namespace zemlo::service
