// The archive of window_bench.mjs: a schema of the test cluster holding a signed-in-able administrator
// and QUOTATIONS quotations, made as service_bench makes them (200 signed quotations written through
// the store, the rest copied by the database), so that 100,000 take seconds. Run again with a larger
// count on the same schema, it grows the archive it finds; it never shrinks one.
//   KIVO_TEST_DATABASE_URL=postgres://... build/bench/archive_seed SCHEMA SIGNING_KEY QUOTATIONS EMAIL PASSWORD
// SIGNING_KEY is the key file kivo-server is then started with (made when missing).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/auth/password.h"
#include "backend/store/account/users.h"
#include "backend/store/organizations/organizations.h"
#include "backend/store/quotations/quotations.h"
#include "backend/store/quotations/test_quotations.h"
#include "backend/store/quotations/verification.h"
#include "bench/bench_seed.h"
#include "bench/held_service.h"
#include "server/server.h"
#include "server/signing.h"
#include "testing/pg_schema.h"

using namespace kivo;
using bench::must;

int main(int argc, char** argv) {
  if (argc != 6 || kivo::testing::database_url().empty()) {
    std::fprintf(stderr,
                 "usage: KIVO_TEST_DATABASE_URL=... archive_seed SCHEMA SIGNING_KEY QUOTATIONS EMAIL PASSWORD\n");
    return 2;
  }
  const std::string schema = argv[1];
  const std::int64_t total = std::atoll(argv[3]);
  const std::string email = argv[4], password = argv[5];
  if (total < 200) {
    std::fprintf(stderr, "archive_seed: QUOTATIONS must be at least 200 (the quotations written through the store)\n");
    return 2;
  }

  server::Config config;
  config.database = kivo::testing::database_url();
  config.schema = schema;
  config.signing_key_file = argv[2];
  // The service's own opening: the schema and its migrations as kivo-server will find them.
  const auto app = must(server::OpenApp(config, [](std::string_view) {}), "open the store");
  const store::Store& st = app->store;
  const store::Context ctx =
      store::WithOrgID(store::Context{}, must(store::DefaultOrganization(st, {}), "organization").ID);
  store::Pool& pool = *must(st.PoolOrError(), "pool");

  // The quotations written through the store are the ones below the copies' ids (see GrowArchive).
  auto found = must(pool.query("SELECT q.id FROM \"" + schema + "\".quotations q WHERE q.id < 1000000 AND EXISTS "
                                   "(SELECT 1 FROM \"" + schema + "\".quotation_revisions r WHERE r.quotation_id = "
                                   "q.id) ORDER BY q.id"),
                    "find the written quotations");
  std::vector<std::int64_t> templates;
  for (int i = 0; i < found.size(); ++i) templates.push_back(must(found.int64(i, 0), "quotation id"));

  if (templates.empty()) {
    const std::string hash = must(auth::HashPassword(password), "hash the password");
    must(store::CreateUser(st, ctx, email, "Bench Admin", hash, store::kRoleAdmin), "create the administrator");
    auto key = std::make_shared<const server::Signer>(must(server::Signer::LoadOrCreate(config.signing_key_file),
                                                           "signing key"));
    const store::RevisionSigner sign = [key](const store::RevisionEvidence& ev)
        -> Result<store::RevisionSignatureFields> {
      server::RevisionSignature s = TRY(key->Sign(ev));
      return store::RevisionSignatureFields{s.signature, s.key_id, s.canonical_sha256};
    };
    const std::vector<store::ManagedClient> clients = bench::AddClients(st, ctx, 50, ", Batam");
    for (int i = 0; i < 200; ++i) {
      const store::ManagedClient& c = clients[static_cast<std::size_t>(i % 50)];
      store::RevisionDraft d = store::testsupport::sampleDraft(c.Code, c.Name);
      d.Subject = "Supply of pumps, lot " + std::to_string(i + 1);
      for (int rev = 0; rev < 2; ++rev) {
        d.RevisionNumber = static_cast<std::int16_t>(rev);
        auto saved = must(store::SaveSignedRevision(st, ctx, d, sign), "write a quotation");
        d.QuoteNumber = saved.QuoteNumber;
        if (rev == 0) templates.push_back(saved.ID);
      }
    }
  }

  must(bench::GrowArchive(pool, schema, templates, total), "grow the archive");
  bench::Settle(pool, schema);
  auto counted = must(pool.query("SELECT COUNT(*) FROM \"" + schema + "\".quotations"), "count");
  std::printf("quotations: %lld\n", static_cast<long long>(must(counted.int64(0, 0), "count")));
  return 0;
}
