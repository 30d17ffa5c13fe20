// The client directory: customers with a permanent code 1..99 (it starts every quote number),
// a legal name and one primary address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/apicontract/admin.h"
#include "backend/store/db/store.h"

namespace kivo::store {

// A client is the record the service sends and the page shows, as it is.
using apicontract::ManagedClient;

struct CustomerRef {
  std::string Name;
  std::string Address;
};

// Ascending by client code.
Result<std::vector<ManagedClient>> ListClients(const Store& store, const Context& ctx);
Result<ManagedClient> GetClientByID(const Store& store, const Context& ctx, std::int64_t id);
Result<CustomerRef> GetCustomerByCode(const Store& store, const Context& ctx, std::int64_t code);
// Code 0 takes one above the highest code in use.
Result<ManagedClient> CreateClient(const Store& store, const Context& ctx, std::int64_t code, std::string_view name,
                                   std::string_view address);
// Renames the client and sets its primary address; the code never changes.
Result<ManagedClient> UpdateClient(const Store& store, const Context& ctx, std::int64_t id, std::string_view name,
                                   std::string_view address);
// Deletes a client no quotation names; returns its legal name.
Result<std::string> DeleteClient(const Store& store, const Context& ctx, std::int64_t id);

Result<void> checkClientFields(std::int64_t code, std::string_view name, std::string_view address);

}  // namespace kivo::store
