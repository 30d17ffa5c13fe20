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
// A client's fields are the ones the service's create and update take. Code 0 takes one above the
// highest code in use.
using apicontract::CreateClientRequest;
using apicontract::UpdateClientRequest;
Result<ManagedClient> CreateClient(const Store& store, const Context& ctx, const CreateClientRequest& client);
// Renames the client and sets its primary address; the code never changes.
Result<ManagedClient> UpdateClient(const Store& store, const Context& ctx, std::int64_t id,
                                   const UpdateClientRequest& client);
// Deletes a client no quotation names; returns its legal name.
Result<std::string> DeleteClient(const Store& store, const Context& ctx, std::int64_t id);

Result<void> checkClientFields(const CreateClientRequest& client);

}  // namespace kivo::store
