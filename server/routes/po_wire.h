// The purchase-order wire rows and the store's records, each into the other. The store keeps dates
// as instants and lines as its own items; the wire speaks calendar-date texts and the contract's rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/apicontract/purchase_orders.h"
#include "backend/store/purchase_orders/po_draft_link.h"
#include "backend/store/purchase_orders/po_finalize.h"
#include "backend/store/purchase_orders/po_write.h"
#include "base/error.h"
#include "base/time.h"

namespace kivo::server {

// "YYYY-MM-DD" (an RFC 3339 instant is also taken, for its UTC date); empty is absent. Anything else
// is a 400 naming the member.
Result<std::optional<Time>> parse_wire_date(std::string_view text, std::string_view member);
// The UTC calendar date of a stored date, "YYYY-MM-DD".
std::string wire_date(Time t);


// The editable block of a write request as the store's update of purchase order id by actor.
Result<store::PurchaseOrderUpdate> purchase_order_update(const apicontract::PurchaseOrderEditableRequest& req,
                                                         std::int64_t id, std::int64_t actor);

}  // namespace kivo::server
