// Backup download and restore against the real service and pg_dump/pg_restore.
#include <gtest/gtest.h>

#include "backend/admin/admin.h"
#include "backend/apiclient/errors.h"
#include "backend/quotation/quotation.h"
#include "backend/session/service_client.h"
#include "backend/store/company/clients.h"
#include "server/testing/server_fixture.h"

namespace kivo::server {
namespace {

using testing::ServerFixture;

struct RestoreReply {
  std::string SafetySnapshot;
  std::int64_t Quotations = -1;
  std::int64_t Revisions = -1;
  KIVO_RECORD(RestoreReply);
};
KIVO_RECORD_FIELDS(RestoreReply, KIVO_FK(SafetySnapshot, "safetySnapshot"), KIVO_FK(Quotations, "quotations"),
                   KIVO_FK(Revisions, "revisions"))

class BackupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { f = new ServerFixture("backup_routes"); }
  static void TearDownTestSuite() { delete f; }
  void SetUp() override { f->use_token(f->admin_token()); }

  static Result<RestoreReply> upload(const std::string& bytes) {
    auto client = TRY(backend::api());
    RestoreReply reply;
    TRY(client->Upload("/v1/admin/backup/restore", "dump", "kivo.dump", apiclient::into(reply), bytes));
    return reply;
  }
  static std::vector<std::string> client_names() {
    std::vector<std::string> out;
    auto clients = store::ListClients(f->store(), f->ctx());
    EXPECT_TRUE(clients) << clients.error().text();
    if (clients)
      for (const auto& c : *clients) out.push_back(c.Name);
    return out;
  }

  static ServerFixture* f;
};
ServerFixture* BackupTest::f = nullptr;

TEST_F(BackupTest, DownloadThenRestoreBringsTheDataBack) {
  backend::AdminAPI admin;
  ASSERT_TRUE(admin.CreateClient(0, "PT Sebelum", "Jl. Lama 1"));
  const auto backed_up = client_names();
  auto client = backend::api();
  ASSERT_TRUE(client);
  auto dump = (*client)->Download("/v1/admin/backup/latest", "fallback.dump");
  ASSERT_TRUE(dump) << dump.error().text();
  EXPECT_TRUE(dump->bytes.starts_with("PGDMP"));
  EXPECT_TRUE(dump->name.starts_with("kivo-backup-")) << dump->name;

  // Changed after the backup: one client renamed away, one added.
  auto before = store::ListClients(f->store(), f->ctx());
  ASSERT_TRUE(store::UpdateClient(f->store(), f->ctx(), before->front().ID, "PT Sesudah", "Jl. Baru 2"));
  ASSERT_TRUE(admin.CreateClient(0, "PT Tambahan", "Jl. Tiga 3"));
  ASSERT_NE(client_names(), backed_up);

  auto restored = upload(dump->bytes);
  ASSERT_TRUE(restored) << restored.error().text();
  EXPECT_EQ(client_names(), backed_up);
  EXPECT_EQ(restored->Quotations, 0);
  EXPECT_EQ(restored->Revisions, 0);
  EXPECT_TRUE(restored->SafetySnapshot.starts_with("kivo-safety-")) << restored->SafetySnapshot;

  // Every sign-in ended with the restore, this one included.
  auto after = admin.ListUsers();
  ASSERT_FALSE(after);
  EXPECT_EQ(apiclient::StatusOf(after.error()), 401);
  f->use_token(f->login(testing::kAdminEmail));
  EXPECT_TRUE(admin.ListUsers());
}

TEST_F(BackupTest, WhatIsNotADumpIsRefusedAndChangesNothing) {
  f->use_token(f->login(testing::kAdminEmail));
  const auto names = client_names();
  struct Case {
    std::string name, bytes, text;
  };
  for (const Case& c : std::vector<Case>{
           {"no header", "just some text", "not a Postgres custom-format dump (missing PGDMP header)"},
           // pg_restore may read this as an empty archive or not at all; either way it is refused.
           {"header only", std::string("PGDMP") + std::string(64, '\x01'), ""},
       }) {
    SCOPED_TRACE(c.name);
    auto r = upload(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(apiclient::StatusOf(r.error()), 400);
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text(), c.text);
    }
  }
  EXPECT_EQ(client_names(), names);
  backend::AdminAPI admin;
  EXPECT_TRUE(admin.ListUsers()) << "a refused restore leaves the sessions alone";
}

}  // namespace
}  // namespace kivo::server
