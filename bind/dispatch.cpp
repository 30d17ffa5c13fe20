/*
 * Keeps the table of bound methods and runs page calls against it. Registration fills three
 * structures together: entries_ finds a method by its "Object.Method" key, while order_ and
 * method_order_ remember the order for objects(). A call looks up its entry, checks the argument
 * array and hands each element's text to the invoker, which decodes it and runs the method.
 */
#include "bind/dispatch.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace kivo::bind {

void Dispatcher::add(std::string object, std::string method, std::size_t arity, Invoker invoke) {
  auto& methods = method_order_[object];
  // An empty list marks an object not seen before: adding to Quotation, AuthAPI and Quotation
  // again leaves two names here.
  if (methods.empty()) order_.push_back(object);
  std::string key = object + "." + method;
  // Registering the same key again replaces its entry but keeps its place in the list.
  if (!entries_.contains(key)) methods.push_back(method);
  entries_[key] = Entry{arity, std::move(invoke), {}};
}

void Dispatcher::add(std::string object, std::string method, Signature signature, Invoker invoke) {
  std::size_t arity = signature.params.size();
  // Built before object and method are moved from; the entry made by the other add is then found
  // again to receive its signature.
  std::string key = object + "." + method;
  add(std::move(object), std::move(method), arity, std::move(invoke));
  entries_[key].signature = std::move(signature);
}

Result<std::string> Dispatcher::call(std::string_view object, std::string_view method,
                                     std::string_view args_json) const {
  std::string key = std::string(object) + "." + std::string(method);
  // A call only reads these maps, so calls may overlap as long as nothing is being registered
  // meanwhile.
  auto it = entries_.find(key);
  if (it == entries_.end()) return fail("unknown method backend." + key);
  Json args = TRY(parse_json(args_json.empty() ? std::string_view("[]") : args_json));
  if (!args.is_array()) return fail("backend." + key + ": arguments must be a JSON array");
  if (args.size() != it->second.arity)
    return fail("backend." + key + ": expected " + std::to_string(it->second.arity) + " arguments, got " +
                std::to_string(args.size()));
  std::vector<std::string> texts;
  texts.reserve(args.size());
  for (const Json& a : args) texts.push_back(dump_json(a));
  // A bound method that throws (an .at() out of range, a value() of a failed Result, memory
  // running out) has a fault, but it is that call's fault: the page gets an error and the other
  // calls and the program go on.
  try {
    return it->second.invoke(texts);
  } catch (const std::exception& e) {
    return fail("backend." + key + ": internal error: " + e.what());
  } catch (...) {
    return fail("backend." + key + ": internal error");
  }
}

void Dispatcher::place_record(const RecordSchema& record, std::string page_namespace) {
  // Records are told apart by the address of their schema, which must therefore outlive the
  // dispatcher.
  for (auto& [placed, ns] : placed_)
    if (placed == &record) {
      ns = std::move(page_namespace);
      return;
    }
  placed_.emplace_back(&record, std::move(page_namespace));
}

void Dispatcher::add_constant(std::string name, const Codec& codec, std::string value_json) {
  for (Constant& c : constants_)
    if (c.name == name) {
      c = Constant{std::move(name), &codec, std::move(value_json)};
      return;
    }
  constants_.push_back(Constant{std::move(name), &codec, std::move(value_json)});
}

std::string_view Dispatcher::record_namespace(const RecordSchema& record) const {
  // The view points into placed_, so placing another record can invalidate it.
  for (const auto& [placed, ns] : placed_)
    if (placed == &record) return ns;
  return "backend";
}

std::vector<const RecordSchema*> Dispatcher::placed_records() const {
  std::vector<const RecordSchema*> out;
  for (const auto& [placed, ns] : placed_) out.push_back(placed);
  return out;
}

std::vector<Dispatcher::ObjectInfo> Dispatcher::objects() const {
  std::vector<ObjectInfo> out;
  // Walks the order lists because entries_ is sorted by key.
  for (const std::string& name : order_) {
    ObjectInfo info{name, {}};
    for (const std::string& m : method_order_.at(name)) {
      const Entry& e = entries_.at(name + "." + m);
      info.methods.push_back({m, e.arity, e.signature});
    }
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace kivo::bind
