// kivo-bindgen DIR: writes the page's binding layer and model classes into DIR (the page's
// frontend/src/bindings). It builds and binds the host objects the way the program does, without a
// window and without touching the network, and writes what the bindings then hold.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include "backend/bound_objects.h"
#include "bind/dispatch.h"
#include "shell/bindgen/bindgen.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

kivo::Result<void> write_file(const fs::path& path, const std::string& text) {
  if (fs::exists(path) && read_file(path) == text) return {};
  fs::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) return kivo::fail("write " + temp.string() + ": cannot write the file");
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) return kivo::fail("write " + path.string() + ": " + ec.message());
  return {};
}

kivo::Result<void> run(const fs::path& dir) {
  using namespace kivo;

  // The bound objects as the program builds and binds them, without a service to reach.
  backend::BoundObjects objects;
  bind::Dispatcher dispatcher;
  objects.BindAll(dispatcher);

  auto files = TRY(shell::bindgen::generate(dispatcher));

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("create " + dir.string() + ": " + ec.message());
  std::set<std::string> written;
  for (const auto& f : files) {
    TRY(write_file(dir / f.name, f.text));
    written.insert(f.name);
  }
  // A module of an object or record the host no longer binds goes, so the page cannot import it.
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || written.contains(name)) continue;
    if (!read_file(entry.path()).starts_with(shell::bindgen::kHeader)) continue;
    fs::remove(entry.path(), ec);
    if (ec) return fail("remove " + entry.path().string() + ": " + ec.message());
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kivo-bindgen DIR   (writes the page's bindings into DIR)\n");
    return 2;
  }
  if (auto done = run(argv[1]); !done) {
    std::fprintf(stderr, "kivo-bindgen: %s\n", done.error().text().c_str());
    return 1;
  }
  return 0;
}
