/*
 * Reads back PDF bytes by plain text search and hands them to command-line tools. Lookup by object
 * number is the base of the search over objects, and a body found that way can be passed on to
 * have its stream inflated. The tool checks write the bytes to a temporary file, run a shell
 * command on it, collect its output and then delete the file.
 */
#include "backend/render/vellum/pdf_test_util.h"

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "backend/render/vellum/flate.h"

namespace kivo::vellum::testutil {

std::string object(std::string_view pdf, int n) {
  // The leading newline keeps a search for object 1 from matching inside "11 0 obj".
  std::string head = "\n" + std::to_string(n) + " 0 obj\n";
  auto at = pdf.find(head);
  if (at == std::string_view::npos) return "";
  at += head.size();
  auto end = pdf.find("\nendobj", at);
  return std::string(pdf.substr(at, end - at));
}

std::string streamData(std::string_view body) {
  auto at = body.find("stream\n");
  // Searched from the back, since compressed data may itself contain this marker.
  auto end = body.rfind("\nendstream");
  if (at == std::string_view::npos || end == std::string_view::npos) return "";
  std::string_view data = body.substr(at + 7, end - at - 7);
  if (body.substr(0, at).find("/FlateDecode") == std::string_view::npos) return std::string(data);
  return flateDecode(data, std::size_t(1) << 28).value_or("<corrupt>");
}

std::vector<std::string> objectsWith(std::string_view pdf, std::string_view needle) {
  std::vector<std::string> out;
  // Numbers are tried from 1 upwards and the first absent or empty one ends the search, so objects
  // after a gap are not seen.
  for (int n = 1;; ++n) {
    std::string body = object(pdf, n);
    if (body.empty()) break;
    if (body.find(needle) != std::string::npos) out.push_back(body);
  }
  return out;
}

std::string png(unsigned width, unsigned height, const std::vector<unsigned char>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed; the second call writes the image. A
  // row stride of 0 means tightly packed rows, so rgba must hold width * height * 4 bytes.
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
  out.resize(size);
  return out;
}

namespace {

std::string tempFile(std::string_view bytes) {
  char path[] = "/tmp/kivo-vellum-XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) {
    (void)!write(fd, bytes.data(), bytes.size());
    close(fd);
  }
  return path;
}

std::string run(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int rc = pclose(p);
  // A command ended by a signal has no exit code and gives -1.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

}  // namespace

bool haveTool(const char* name) {
  int status = 0;
  run(std::string("command -v ") + name + " >/dev/null 2>&1", &status);
  return status == 0;
}

int qpdfCheck(std::string_view pdf, std::string* output) {
  std::string path = tempFile(pdf);
  int status = -1;
  std::string out = run("qpdf --check " + path + " 2>&1", &status);
  std::remove(path.c_str());
  if (output) *output = out;
  return status;
}

std::string pdftotext(std::string_view pdf) {
  std::string path = tempFile(pdf);
  // The "-" sends the text to standard output, where run reads it, mixed with any error messages.
  std::string out = run("pdftotext -enc UTF-8 " + path + " - 2>&1", nullptr);
  std::remove(path.c_str());
  return out;
}

}  // namespace kivo::vellum::testutil
