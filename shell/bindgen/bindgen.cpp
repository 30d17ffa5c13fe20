/*
 * Turns the dispatcher's bound methods, record schemas and constants into the TypeScript modules
 * the page imports. generate walks the parameter and result codecs of the bound methods, and a
 * Records collector gathers the schemas found there, which later become the classes of models.ts.
 * Methods become one module per bound object, and constants, when there are any, go to rules.ts.
 * Type names come from one recursive mapping from codec to TypeScript, so signatures, fields and
 * constants agree. Nothing is written to disk here: the caller gets the complete list of files,
 * sorted by name, or an error.
 */
#include "shell/bindgen/bindgen.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "base/record.h"

namespace kivo::shell::bindgen {
namespace {

using bind::Dispatcher;
using bind::Listing;

// Starts with a space because header() puts it right after "//", and ends with the newline that
// closes the comment line, so module text can follow directly.
constexpr std::string_view kRefresh =
    " run `make bindings` (build/shell/bindgen/kivo-bindgen frontend/src/bindings) to refresh.\n";

// kHeader has to stay the very start of the text: the tool that writes the files recognises its
// own stale modules by that prefix before it removes them.
std::string header() { return std::string(kHeader) + "\n//" + std::string(kRefresh); }

// A schema's name is the C++ type as the field table spelled it; only the last part names the class.
std::string_view class_name(const RecordSchema& s) {
  std::string_view n = s.name();
  // Searches from the end, so nested namespaces all drop away: "a::b::Part" finds the second "::"
  // and keeps "Part". A name without "::" is used whole.
  auto colon = n.rfind("::");
  return colon == std::string_view::npos ? n : n.substr(colon + 2);
}

struct ClassRef {
  std::string ns;
  std::string name;
  std::string qualified() const { return ns + "." + name; }
};

// The page keeps each record's class in the namespace its binding placed it in.
ClassRef ref_of(const Dispatcher& d, const RecordSchema& s) {
  return {std::string(d.record_namespace(s)), std::string(class_name(s))};
}

// The page's type for a codec, named as seen from inside namespace `from` ("" for outside).
std::string ts_type(const Dispatcher& d, const Codec& c, std::string_view from) {
  switch (c.kind()) {
    case Codec::Kind::record: {
      ClassRef r = ref_of(d, *c.schema());
      // The short name resolves only inside the class's own namespace block. With `from` empty, as
      // for method signatures, the result is qualified, as in backend.Summary.
      return r.ns == from ? r.name : r.qualified();
    }
    case Codec::Kind::list: {
      std::string e = ts_type(d, *c.element(), from);
      // "[]" binds tighter than "|", so a list of optional strings must be "(string | null)[]";
      // without the parentheses only null would be the list. A space is the sign of a compound
      // type, so Record<string, T> gets them too, which does not change its meaning.
      if (e.find(' ') != std::string::npos) e = "(" + e + ")";
      return e + "[]";
    }
    case Codec::Kind::optional:
      return ts_type(d, *c.element(), from) + " | null";
    case Codec::Kind::map:
      return "Record<string, " + ts_type(d, *c.element(), from) + ">";
    case Codec::Kind::value:
      break;
  }
  std::string_view n = c.type_name();
  if (n == "bool") return "boolean";
  // Bytes as base64, times as RFC 3339, dates as YYYY-MM-DD.
  if (n == "string" || n == "bytes" || n == "time" || n == "date") return "string";
  // The prefixes cover every integer width, such as int32 or uint64.
  if (n == "float64" || n.starts_with("int") || n.starts_with("uint")) return "number";
  // Raw JSON ends up here, since its shape is not known to the host.
  return "any";
}

// The record a field's values are converted to, if any, and whether they sit in a map.
struct Conversion {
  const RecordSchema* target = nullptr;
  bool as_map = false;
};

// Follows the element chain inwards until it meets a record or a plain value. For a map of lists
// of Part it sets as_map, passes the list and returns Part with as_map true.
Conversion conversion_of(const Codec& c) {
  Conversion out;
  const Codec* at = &c;
  while (at) {
    switch (at->kind()) {
      case Codec::Kind::record:
        out.target = at->schema();
        return out;
      case Codec::Kind::map:
        out.as_map = true;
        [[fallthrough]];
      case Codec::Kind::list:
      case Codec::Kind::optional:
        at = at->element();
        break;
      case Codec::Kind::value:
        // Returns a fresh Conversion, not `out`, so an as_map set on the way is dropped: a map of
        // strings needs no conversion and is copied as it is.
        return {};
    }
  }
  return {};
}

// Decides whether a key can be written bare, as in this.Grid, or must be quoted, as in
// this['my-key']. An empty key or one with a leading digit is quoted. The casts matter because the
// cctype functions are undefined for negative char values.
bool is_identifier(std::string_view key) {
  if (key.empty() || std::isdigit(static_cast<unsigned char>(key[0]))) return false;
  return std::all_of(key.begin(), key.end(), [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '$';
  });
}

std::string quoted(std::string_view text) {
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\'' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "'";
}

// Collects every record reachable from the bound methods, keyed by namespace and class name.
class Records {
 public:
  explicit Records(const Dispatcher& d) : d_(d) {}

  // Adds the record under a codec and, depth first, the records its coded fields lead to. A null
  // codec, such as the result of a void method, adds nothing.
  Result<void> visit(const Codec* c) {
    if (c == nullptr) return {};
    if (c->kind() == Codec::Kind::record) {
      const RecordSchema* s = c->schema();
      ClassRef r = ref_of(d_, *s);
      // Indexing creates a null slot for a new name, so null means unseen, the same schema means
      // already done, and another schema is a clash of names.
      auto& slot = by_ns_[r.ns][r.name];
      if (slot == s) return {};
      if (slot != nullptr)
        return fail("two different records would both become the page class " + r.qualified() +
                    "; rename one or place it in its own namespace");
      // The slot is filled before the fields are walked, so a record that contains itself through
      // a list or map finds itself and the recursion ends.
      slot = s;
      for (const FieldDef& f : s->fields())
        if (f.coded()) TRY(visit(f.codec));
      return {};
    }
    // Unwraps a list, optional or map by one level. A plain value ends the walk through the null
    // check above, so element() has to be null for it.
    return visit(c->element());
  }
  // namespace -> class name -> schema; both in name order.
  const std::map<std::string, std::map<std::string, const RecordSchema*>>& all() const { return by_ns_; }
  // Compares the schema's address as well as its name, so a different record that took the same
  // class name does not count.
  bool reached(const RecordSchema& s) const {
    auto ns = by_ns_.find(std::string(d_.record_namespace(s)));
    if (ns == by_ns_.end()) return false;
    auto it = ns->second.find(std::string(class_name(s)));
    return it != ns->second.end() && it->second == &s;
  }

 private:
  const Dispatcher& d_;
  std::map<std::string, std::map<std::string, const RecordSchema*>> by_ns_;
};

// The fields the page sees: stored-only ones never cross the bridge.
std::vector<const FieldDef*> page_fields(const RecordSchema& s) {
  std::vector<const FieldDef*> out;
  for (const FieldDef& f : s.fields())
    if (f.coded()) out.push_back(&f);
  return out;
}

void write_class(const Dispatcher& d, std::string& out, std::string_view ns, std::string_view name,
                 const RecordSchema& s) {
  out += "  export class " + std::string(name) + " {\n";
  const std::vector<const FieldDef*> fields = page_fields(s);
  for (const FieldDef* f : fields) {
    const std::string_view key = f->key(KeyStyle::member);
    std::string prop = is_identifier(key) ? std::string(key) : quoted(key);
    // An outermost optional gets "?" in addition to the "| null" from ts_type, so the page may
    // leave the member out or set it to null.
    bool optional = f->codec->kind() == Codec::Kind::optional;
    out += "    " + prop + (optional ? "?: " : ": ") + ts_type(d, *f->codec, ns) + ";\n";
  }
  if (!fields.empty()) out += "\n";
  out += "    static createFrom(source: any = {}): " + std::string(name) + " {\n";
  out += "      return new " + std::string(name) + "(source);\n";
  out += "    }\n\n";
  if (fields.empty()) {
    out += "    constructor(_source: any = {}) {}\n";
    out += "  }\n";
    return;
  }
  out += "    constructor(source: any = {}) {\n";
  out += "      if (typeof source === 'string') source = JSON.parse(source);\n";
  // The parameter default covers only undefined. This line covers null, and it comes after the
  // parse so that the JSON text "null" is caught too.
  out += "      if (source == null) source = {};\n";
  for (const FieldDef* f : fields) {
    const std::string_view key = f->key(KeyStyle::member);
    std::string target = is_identifier(key) ? "this." + std::string(key) : "this[" + quoted(key) + "]";
    std::string value = "source[" + quoted(key) + "]";
    Conversion conv = conversion_of(*f->codec);
    if (conv.target) {
      // Follows the same naming rule as ts_type, so the class passed at run time is the one the
      // field's type names.
      ClassRef r = ref_of(d, *conv.target);
      value = "convertValues(" + value + ", " + (r.ns == ns ? r.name : r.qualified()) +
              (conv.as_map ? ", true)" : ")");
    }
    out += "      " + target + " = " + value + ";\n";
  }
  out += "    }\n";
  out += "  }\n";
}

std::string models(const Dispatcher& d, const Records& records) {
  std::string out = header();
  out += R"(
// One class per host record that crosses the bridge, grouped by host package. Each has exactly
// the record's JSON members in the host's order. Built from a plain object or a JSON text, it
// copies the members it declares (a missing one stays undefined, an undeclared one is dropped)
// and turns nested records, and lists and maps of them, into instances of their classes.

// A missing or null value stays as it is; a list is converted element by element; an object
// becomes an instance of the target class (with asMap, each of its values does); any other value
// stays as it is.
export function convertValues(value: any, target: any, asMap: boolean = false): any {
  if (value === undefined || value === null) return value;
  if (Array.isArray(value)) return value.map((element) => convertValues(element, target, asMap));
  if (typeof value !== 'object') return value;
  if (!asMap) return new target(value);
  const out: Record<string, any> = {};
  for (const key of Object.keys(value)) out[key] = convertValues(value[key], target);
  return out;
}
)";
  // Name order is enough here: a class from a later namespace is used only in types and inside
  // constructors, so it is looked up when an instance is built, after the module has loaded.
  for (const auto& [ns, classes] : records.all()) {
    out += "\nexport namespace " + ns + " {\n";
    bool first = true;
    for (const auto& [name, schema] : classes) {
      if (!first) out += "\n";
      first = false;
      write_class(d, out, ns, name, *schema);
    }
    out += "}\n";
  }
  return out;
}

// Stops at the first record, because a signature names only that class; the namespaces of its
// fields matter in models.ts alone.
void note_namespaces(const Dispatcher& d, const Codec* c, std::set<std::string>& used) {
  if (c == nullptr) return;
  if (c->kind() == Codec::Kind::record) {
    used.insert(ref_of(d, *c->schema()).ns);
    return;
  }
  note_namespaces(d, c->element(), used);
}

std::string object_module(const Dispatcher& d, const Dispatcher::ObjectInfo& object) {
  std::vector<const Dispatcher::MethodInfo*> methods;
  for (const auto& m : object.methods)
    if (m.signature.listing == Listing::kPage) methods.push_back(&m);
  std::sort(methods.begin(), methods.end(), [](auto* a, auto* b) { return a->name < b->name; });

  // A set, so each namespace is imported once and in a stable order.
  std::set<std::string> used;
  for (const auto* m : methods) {
    for (const Codec* p : m->signature.params) note_namespaces(d, p, used);
    note_namespaces(d, m->signature.result, used);
  }

  std::string out = header();
  out += "// The host's " + object.name + " methods that the page calls; each returns the bridge's promise,\n";
  out += "// which rejects with the host error's text.\n";
  if (!used.empty()) {
    out += "import type { ";
    bool first = true;
    for (const std::string& ns : used) {
      if (!first) out += ", ";
      first = false;
      out += ns;
    }
    out += " } from './models';\n";
  }
  for (const auto* m : methods) {
    std::string params, args;
    // Indexes params and param_names by arity, which relies on generate having checked that all
    // three agree.
    for (std::size_t i = 0; i < m->arity; ++i) {
      const std::string& arg = m->signature.param_names[i];
      std::string type = ts_type(d, *m->signature.params[i], "");
      if (i > 0) {
        params += ", ";
        args += ", ";
      }
      params += arg + ": " + type;
      args += arg;
    }
    std::string result = m->signature.result ? ts_type(d, *m->signature.result, "") : "void";
    out += "\nexport function " + m->name + "(" + params + "): Promise<" + result + "> {\n";
    out += "  return window.kivo.backend." + object.name + "." + m->name + "(" + args + ");\n";
    out += "}\n";
  }
  return out;
}

// The values the host hands the page as constants. They are plain values or lists of them, so the
// module needs no model classes.
std::string rules_module(const Dispatcher& d) {
  std::string out = header();
  out += "// The rules the host and the service hold the page's forms to (password lengths, picture and\n";
  out += "// upload sizes, the built-in colours), written from the host's own values.\n";
  out += "\n";
  // JSON text is also a valid TypeScript expression, so the value is pasted in unchanged, already
  // quoted and escaped.
  for (const auto& c : d.constants())
    out += "export const " + c.name + ": " + ts_type(d, *c.codec, "") + " = " + c.value_json + ";\n";
  return out;
}

bool holds_record(const Codec* c) {
  for (; c != nullptr; c = c->element())
    if (c->kind() == Codec::Kind::record) return true;
  return false;
}

std::string runtime() {
  std::string out = header();
  out += R"(// The shell's bridge as the page sees it: every bound method as backend.<Object>.<Method>,
// answering a promise that resolves with the result's JSON value or rejects with the host
// error's text, and the shell's own functions under runtime.
declare global {
  interface Window {
    kivo: {
      backend: Record<string, Record<string, (...args: any[]) => Promise<any>>>;
      runtime: { BrowserOpenURL(url: string): void };
    };
  }
}

// Opens the URL in the default browser; nothing waits for it.
export function BrowserOpenURL(url: string): void {
  window.kivo.runtime.BrowserOpenURL(url);
}
)";
  return out;
}

}  // namespace

// A run of capitals stays one word, as does a capital after a digit: "APIKey" gives "apikey",
// since K follows another capital.
std::string module_name(std::string_view object) {
  std::string out;
  for (std::size_t i = 0; i < object.size(); ++i) {
    char ch = object[i];
    bool upper = std::isupper(static_cast<unsigned char>(ch));
    // A word starts at an upper-case letter after a lower-case one ("AuthAPI" -> auth-api).
    if (upper && i > 0 && std::islower(static_cast<unsigned char>(object[i - 1]))) out += '-';
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return out;
}

Result<std::vector<File>> generate(const Dispatcher& dispatcher) {
  std::vector<File> files;
  Records records(dispatcher);
  for (const auto& object : dispatcher.objects()) {
    for (const auto& m : object.methods) {
      if (m.signature.params.size() != m.arity || m.signature.param_names.size() != m.arity)
        return fail(object.name + "." + m.name + " was bound without its types; bind it with bind::bind_method");
      for (const Codec* p : m.signature.params) TRY(records.visit(p));
      // Host-only methods are visited as well, so their records get classes although object_module
      // leaves the methods out.
      TRY(records.visit(m.signature.result));
    }
    files.push_back({module_name(object.name) + ".ts", object_module(dispatcher, object)});
  }
  // A placement no bound method reaches is left over from a record the page no longer sees.
  for (const RecordSchema* s : dispatcher.placed_records())
    if (!records.reached(*s))
      return fail("the record " + std::string(class_name(*s)) + " is placed in the page's namespace " +
                  std::string(dispatcher.record_namespace(*s)) + " but no bound method takes or gives it");
  files.push_back({"models.ts", models(dispatcher, records)});
  if (!dispatcher.constants().empty()) {
    for (const auto& c : dispatcher.constants())
      if (holds_record(c.codec)) return fail("the constant " + c.name + " holds a record; hand the page plain values");
    files.push_back({"rules.ts", rules_module(dispatcher)});
  }
  files.push_back({"runtime.ts", runtime()});
  // Puts the fixed modules among the object ones, so the order does not depend on the order of
  // binding.
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.name < b.name; });
  return files;
}

}  // namespace kivo::shell::bindgen
