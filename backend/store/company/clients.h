// The client directory: customers with a permanent code 1..99 (it starts every quote number),
// a legal name and one primary address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/store/db/store.h"

namespace kivo::store {

struct ManagedClient {
  std::string Name;
  std::string PrimaryAddress;  // empty when the client has none
  std::int64_t ID = 0;
  std::int64_t QuotationCount = 0;
  std::int16_t Code = 0;
};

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
