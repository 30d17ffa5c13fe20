/*
 * Defines the field list of the deletion-request record that admin_records.h takes from
 * apicontract.
 */
#include "backend/admin/admin_records.h"

namespace kivo::backend {

KIVO_RECORD_FIELDS(DeletionRequest, KIVO_F(Email), KIVO_F(DisplayName), KIVO_F(Status), KIVO_F(RequestedAt),
                   KIVO_F(ID), KIVO_F(UserID))

}  // namespace kivo::backend
