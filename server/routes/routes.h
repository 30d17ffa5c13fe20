// The route families. Each registers its routes and, when it has sentinels of its own, its rows in
// the error table. Handlers decode with the record codec, authorise, make one call (the store, the
// authentication service, or an operation of server/services/ where it takes several steps) and
// encode the reply; no SQL here.
#pragma once

#include "base/error.h"
#include "server/context.h"
#include "server/errors.h"
#include "server/http.h"

namespace kivo::server {

struct Routes {
  Router& router;
  ErrorTable& errors;
  const App& app;
};

Result<void> RegisterAuthRoutes(Routes& r);          // /v1/auth/*
Result<void> RegisterCompanyRoutes(Routes& r);       // /v1/company*
Result<void> RegisterClientRoutes(Routes& r);        // /v1/clients
Result<void> RegisterAdminRoutes(Routes& r);         // /v1/admin/* (users, invites, requests, company, clients)
Result<void> RegisterBackupRoutes(Routes& r);        // /v1/admin/backup/*
Result<void> RegisterReleaseRoutes(Routes& r);       // /v1/app/*

Result<void> RegisterQuotationRoutes(Routes& r);
Result<void> RegisterDraftRoutes(Routes& r);
Result<void> RegisterVerificationRoutes(Routes& r);  // the public "/v/..." page
Result<void> RegisterPurchaseOrderRoutes(Routes& r);
Result<void> RegisterPOSourceRoutes(Routes& r);
Result<void> RegisterReconciliationRoutes(Routes& r);
Result<void> RegisterDeletionRoutes(Routes& r);

}  // namespace kivo::server
