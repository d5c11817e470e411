// The SQLite layer: typed binds and reads, NULL for absent values, failures as values.
#include <gtest/gtest.h>

#include <optional>

#include "core/codes.hpp"
#include "core/sqlite.hpp"
#include "testing/temp_root.hpp"

namespace wc {
namespace {

// Each test gets a new database with one table in its own temporary folder. The database sits in
// an optional because it is opened in SetUp, where a failed assertion can still end the test
// before its body runs.
class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = SqliteDb::open(root_.path() / "t.sqlite");
    ASSERT_TRUE(opened) << opened.error().text();
    db_.emplace(std::move(*opened));
    ASSERT_TRUE(db_->exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT UNIQUE, n TEXT);"));
  }

  // Declared before the database, so the database is destroyed first, while its folder still
  // exists.
  testing::TempRoot root_;
  std::optional<SqliteDb> db_;
};

TEST_F(SqliteTest, BindsAndReadsEveryType) {
  auto insert = db_->prepare("INSERT INTO t (i, r, s, n) VALUES (?1, ?2, ?3, ?4)");
  ASSERT_TRUE(insert);
  EXPECT_EQ(insert->parameter_count(), 4);
  // An optional without a value is bound as NULL, which the column type shows further down.
  std::optional<std::string> none;
  ASSERT_TRUE(insert->bind_all(std::int64_t{-7}, 2.5, std::string("text ü"), none));
  ASSERT_TRUE(insert->run());
  EXPECT_EQ(db_->changes(), 1);
  EXPECT_EQ(db_->last_insert_rowid(), 1);
  // SQLite takes new bindings only after a statement that has run is reset.
  ASSERT_TRUE(insert->reset());
  ASSERT_TRUE(insert->bind_all(true, 3, "other", std::optional<std::string>("x")));
  ASSERT_TRUE(insert->run());

  auto select = db_->prepare("SELECT i, r, s, n FROM t ORDER BY rowid");
  ASSERT_TRUE(select);
  ASSERT_EQ(select->step(), true);
  // Columns count from 0, while the parameters bound above count from 1.
  EXPECT_EQ(select->column_index("s"), 2);
  EXPECT_EQ(select->column_index("missing"), std::nullopt);
  EXPECT_EQ(select->column_type(0), SqliteType::integer);
  EXPECT_EQ(select->column_int64(0), -7);
  EXPECT_EQ(select->column_type(1), SqliteType::real);
  EXPECT_EQ(select->column_double(1), 2.5);
  EXPECT_EQ(select->column_text(2), "text ü");
  EXPECT_EQ(select->column_type(3), SqliteType::null);
  ASSERT_EQ(select->step(), true);
  EXPECT_EQ(select->column_int64(0), 1);  // true
  EXPECT_EQ(select->column_type(1), SqliteType::real);  // the column's REAL affinity
  EXPECT_EQ(select->column_double(1), 3.0);
  EXPECT_EQ(select->column_text(3), "x");
  EXPECT_EQ(select->step(), false);
}

TEST_F(SqliteTest, FailuresAreValuesWithSqlitesMessage) {
  auto bad = db_->prepare("SELECT nope FROM t");
  // Names are resolved when the statement is prepared, so this fails before anything runs.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, codes::kDatabaseFailed);
  EXPECT_NE(bad.error().detail.find("nope"), std::string::npos);

  ASSERT_TRUE(db_->exec("INSERT INTO t (s) VALUES ('one')"));
  auto twice = db_->prepare("INSERT INTO t (s) VALUES (?1)");
  ASSERT_TRUE(twice && twice->bind(1, "one"));
  auto run = twice->run();
  // Binding the duplicate succeeds; the UNIQUE column s is checked when the row is written, so the
  // error comes from run.
  ASSERT_FALSE(run);
  EXPECT_NE(run.error().detail.find("UNIQUE"), std::string::npos);
  EXPECT_FALSE(twice->bind(9, 1));  // no such parameter
  EXPECT_FALSE(db_->exec("NOT SQL"));
}

TEST(SqliteOpen, FailsForAFileThatCannotBeMade) {
  testing::TempRoot root;
  // SQLite creates a missing file but not a missing folder.
  auto db = SqliteDb::open(root.path() / "missing-folder" / "x.sqlite");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().code, codes::kDatabaseFailed);
}

}  // namespace
}  // namespace wc
