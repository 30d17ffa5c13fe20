#include "backend/store/db/config.h"

#include <gtest/gtest.h>

namespace kivo::store {
namespace {

TEST(RedactedDSN, NeverEchoesThePassword) {
  struct Case {
    const char* dsn;
    const char* want;
  };
  const Case cases[] = {
      {"postgres://kivo:s3cret@db.local:5432/kivo?sslmode=disable", "postgres://kivo@db.local:5432/kivo?sslmode=disable"},
      {"postgresql://kivo@db.local/kivo", "postgresql://kivo@db.local/kivo"},
      {"postgres://:s3cret@db.local/kivo", "postgres://db.local/kivo"},
      {"postgres://kivo:s3%40cret@db.local/kivo", "postgres://kivo@db.local/kivo"},
      {"postgres://kivo:s3cret?x@db.local/kivo", "postgres://kivo@db.local/kivo"},
      // A "/" inside the password: libpq reads host "kivo", port "s3", but the text is the password.
      {"postgres://kivo:s3/cret@db.local/kivo", "postgres://kivo@db.local/kivo"},
      {"postgres://kivo:s3?application_name=cret/x@db.local/kivo", "<invalid Postgres DSN>"},
      {"postgres://kivo@[::1]:5432,db.local:5433/kivo", "postgres://kivo@[::1]:5432,db.local:5433/kivo"},
      {"postgres://db.local/kivo?user=kivo&password=s3cret&sslmode=require",
       "postgres://db.local/kivo?user=kivo&sslmode=require"},
      {"postgres://kivo:s3cret@db.local/kivo?pass%77ord=s3cret", "postgres://kivo@db.local/kivo"},
      {"host=db.local user=kivo password=s3cret dbname=kivo", "host=db.local user=kivo dbname=kivo"},
      {"host=db.local password = 's3cret and more' user=kivo", "host=db.local user=kivo"},
      {"host=db.local sslpassword=s3cret application_name='my app'", "host=db.local application_name='my app'"},
      {"host=db.local password='s3cret", "<invalid Postgres DSN>"},
      {"postgres://kivo:s3cret@db.local/kivo?sslmode", "<invalid Postgres DSN>"},
      {"just s3cret", "<invalid Postgres DSN>"},
  };
  for (const Case& c : cases) {
    std::string got = Config{c.dsn, "kivo", nullptr}.RedactedDSN();
    EXPECT_EQ(got, c.want) << c.dsn;
    EXPECT_EQ(got.find("cret"), std::string::npos) << c.dsn;
  }
}

}  // namespace
}  // namespace kivo::store
