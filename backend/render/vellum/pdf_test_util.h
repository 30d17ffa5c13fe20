// Test helpers: reading back what the writer wrote, and asking qpdf and pdftotext about it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivo::vellum::testutil {

// The body of object n ("n 0 obj" to "endobj"), empty when absent.
std::string object(std::string_view pdf, int n);
// The inflated data of a stream object's body.
std::string streamData(std::string_view body);
// Every object body that contains needle.
std::vector<std::string> objectsWith(std::string_view pdf, std::string_view needle);
// A PNG of the given RGBA pixels.
std::string png(unsigned width, unsigned height, const std::vector<unsigned char>& rgba);

bool haveTool(const char* name);
// Exit status of `qpdf --check` on the bytes, with its output.
int qpdfCheck(std::string_view pdf, std::string* output);
std::string pdftotext(std::string_view pdf);

}  // namespace kivo::vellum::testutil
