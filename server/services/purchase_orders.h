// Purchase-order requests as the store's inputs: the dates a request names and the editable block
// every write carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "backend/apicontract/purchase_orders.h"
#include "backend/store/purchase_orders/po_write.h"
#include "base/error.h"
#include "base/time.h"

namespace kivo::server {

// "YYYY-MM-DD" (an RFC 3339 instant is also taken, for its UTC date); empty is absent. Anything else
// is a 400 naming the member.
Result<std::optional<Time>> ParseRequestDate(std::string_view text, std::string_view member);

// The editable block of a write request as the store's update of purchase order id by actor.
Result<store::PurchaseOrderUpdate> PurchaseOrderUpdateOf(const apicontract::PurchaseOrderEditableRequest& req,
                                                         std::int64_t id, std::int64_t actor);

}  // namespace kivo::server
