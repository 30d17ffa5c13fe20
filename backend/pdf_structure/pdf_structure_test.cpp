#include "backend/pdf_structure/pdf_structure.h"
#include "backend/pdf_structure/classic_pdf.h"

#include <gtest/gtest.h>
#include <time.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/base64.h"

namespace kivo::pdf_structure {
namespace {

using namespace std::string_literals;

const std::string kInvalid = "the customer PO document is not a valid PDF: ";
const std::string kMalformed = kInvalid + "malformed PDF structure: ";

// Files written by qpdf from a one-page document: the catalog compressed inside an object stream
// with a cross-reference stream, and the same document encrypted with AES-256 (classic table).
constexpr const char* kQpdfObjectStreams =
    "JVBERi0xLjUKJb/3ov4KMSAwIG9iago8PCAvVHlwZSAvT2JqU3RtIC9MZW5ndGggMTIwIC9GaWx0ZXIgL0ZsYXRlRGVjb2RlIC9O"
    "IDMgL0ZpcnN0IDE0ID4+CnN0cmVhbQp4nDNSMFAwVjA2UTBRMLfgsrFR0A9ITE8tBooZKAQp6IdUFqQq6DsnliTm5Kcr2NmBVTjn"
    "l+aVKBgq6HtnphQrRAO1gtTGwlRDDICrzStJzSspVjCFGOibmpKZ6JRfAdRmAIRGBhAcC9JWBFSIajHIKJBJANNpK0dlbmRzdHJl"
    "YW0KZW5kb2JqCjUgMCBvYmoKPDwgL0xlbmd0aCA0MiAvRmlsdGVyIC9GbGF0ZURlY29kZSA+PgpzdHJlYW0KeJxzClHQdzNUMDRS"
    "CElTMDJQMDQwUAhJUdAI8NdUCMlScA3hAgCAjwd2ZW5kc3RyZWFtCmVuZG9iago2IDAgb2JqCjw8IC9UeXBlIC9YUmVmIC9MZW5n"
    "dGggMzQgL0ZpbHRlciAvRmxhdGVEZWNvZGUgL0RlY29kZVBhcm1zIDw8IC9Db2x1bW5zIDQgL1ByZWRpY3RvciAxMiA+PiAvVyBb"
    "IDEgMiAxIF0gL1Jvb3QgMiAwIFIgL1NpemUgNyAvSUQgWzw2OTE3MzFmMGNiNWI3YWQ3ZTBiNGQ3NjY4YjdhZDg3Yz48NjkxNzMx"
    "ZjBjYjViN2FkN2UwYjRkNzY2OGI3YWQ4N2M+XSA+PgpzdHJlYW0KeJxjYgACJkYGfhDxiYEJyGOEEP8ZXv1jYmAsYAAALiAEbApl"
    "bmRzdHJlYW0KZW5kb2JqCnN0YXJ0eHJlZgozNDcKJSVFT0YK"
    ;
constexpr const char* kQpdfEncrypted =
    "JVBERi0xLjcKJb/3ov4KMSAwIG9iago8PCAvRXh0ZW5zaW9ucyA8PCAvQURCRSA8PCAvQmFzZVZlcnNpb24gLzEuNyAvRXh0ZW5z"
    "aW9uTGV2ZWwgOCA+PiA+PiAvUGFnZXMgMiAwIFIgL1R5cGUgL0NhdGFsb2cgPj4KZW5kb2JqCjIgMCBvYmoKPDwgL0NvdW50IDEg"
    "L0tpZHMgWyAzIDAgUiBdIC9UeXBlIC9QYWdlcyA+PgplbmRvYmoKMyAwIG9iago8PCAvQ29udGVudHMgNCAwIFIgL01lZGlhQm94"
    "IFsgMCAwIDIwMCAyMDAgXSAvUGFyZW50IDIgMCBSIC9UeXBlIC9QYWdlID4+CmVuZG9iago0IDAgb2JqCjw8IC9MZW5ndGggNjQg"
    "L0ZpbHRlciAvRmxhdGVEZWNvZGUgPj4Kc3RyZWFtCo4F2Iwj1vBe/gsd4BYurQQXtdvpP5RAweB8a9Ht/Bizv9/ZMabVrljVrNIa"
    "iDHqM1P8r5r4GyKaLm/z0/nEo9JlbmRzdHJlYW0KZW5kb2JqCjUgMCBvYmoKPDwgL0NGIDw8IC9TdGRDRiA8PCAvQXV0aEV2ZW50"
    "IC9Eb2NPcGVuIC9DRk0gL0FFU1YzIC9MZW5ndGggMzIgPj4gPj4gL0ZpbHRlciAvU3RhbmRhcmQgL0xlbmd0aCAyNTYgL08gPDI3"
    "NTJkNjdlYTk0YWM3MjdlZTc1OTgwMmNmZGMyNWQ2NGExYTVjMTY5M2JkNDVmZWM4ZWVmYjZkZWIyNTI2NWZjY2Q1NDdkZTBlNjhl"
    "ZTE4NzdjOTU5ZTZiOGI4Nzg4OT4gL09FIDxlMzYxNDQ3NzRkZDFlNTE2YjdmNzEzYTQ0MTc4NDFlZGY5MDY1OGUzM2I4N2JjOWUy"
    "Y2I3Nzk2NzJhMjk0Mjk5PiAvUCAtNCAvUGVybXMgPGYwMTA2ODg4NDA2MzZkN2Q4Yzk3NDVmMDVkZTc4YjUxPiAvUiA2IC9TdG1G"
    "IC9TdGRDRiAvU3RyRiAvU3RkQ0YgL1UgPDJmMGNhNWM0MGY2NWUwZGQ0MjJlMDYzZjMzMmU1MzgwZmQ5NDFjMjQ4ZWI4ZTAyZWU5"
    "MzVjZTc3OTMxMjEyYTE0OThiZGUxODgzZGE2ZGNiYTNkOTFhYTA5ODJiNWRiNj4gL1VFIDw3OWUwNGY2ODBiMjFjMjZiMGJiY2Q4"
    "NTIxMDFiYTU2ZTMxOGM4YTI5YzdiYTg5YWNiNmU5NTdmYTVmMDY5YWEzPiAvViA1ID4+CmVuZG9iagp4cmVmCjAgNgowMDAwMDAw"
    "MDAwIDY1NTM1IGYgCjAwMDAwMDAwMTUgMDAwMDAgbiAKMDAwMDAwMDEzMCAwMDAwMCBuIAowMDAwMDAwMTg5IDAwMDAwIG4gCjAw"
    "MDAwMDAyNzggMDAwMDAgbiAKMDAwMDAwMDQxMiAwMDAwMCBuIAp0cmFpbGVyIDw8IC9Sb290IDEgMCBSIC9TaXplIDYgL0lEIFs8"
    "MmU1Nzg2ODUxNTdkNGRlYmIyMjQzNGE0NTNiMmQwNmE+PDJlNTc4Njg1MTU3ZDRkZWJiMjI0MzRhNDUzYjJkMDZhPl0gL0VuY3J5"
    "cHQgNSAwIFIgPj4Kc3RhcnR4cmVmCjk1OQolJUVPRgo="
    ;

std::string fromBase64(const char* text) {
  auto bytes = base64::decode(text);
  EXPECT_TRUE(bytes);
  return bytes.value_or("");
}

const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string kPages = "<< /Type /Pages /Kids [] /Count 0 >>";

std::string deflate(const std::string& plain) {
  uLongf size = compressBound(plain.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(plain.data()),
                     plain.size()),
            Z_OK);
  out.resize(size);
  return out;
}

// Objects 2 and 1 (the catalog) packed in an object stream; the header lists (number, offset) pairs.
const std::string kPacked = "2 0 1 38 << /Type /Pages /Kids [] /Count 0 >> << /Type /Catalog /Pages 2 0 R >>";
constexpr int kPackedFirst = 9;  // "2 0 1 38 "

// A file whose catalog (object 1) exists only inside the object stream 5, found through the
// cross-reference stream 6. keys go into the object stream's dictionary.
std::string objectStreamPDF(const std::string& keys, const std::string& data, const std::string& extra = "") {
  std::string out = "%PDF-1.5\n" + extra;
  out += "5 0 obj\n<< /Type /ObjStm " + keys + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream\nendobj\n";
  const std::size_t xref = out.size();
  out += "6 0 obj\n<< /Type /XRef /Size 7 /W [1 2 1] /Root 1 0 R /Length 0 >>\nstream\n\nendstream\nendobj\n";
  out += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string flateKeys(int n = 2, int first = kPackedFirst, const std::string& filter = "/FlateDecode") {
  return "/N " + std::to_string(n) + " /First " + std::to_string(first) + " /Filter " + filter;
}

void expectValid(const std::string& pdf, const std::string& label) {
  auto got = ValidatePurchaseOrderPDF(pdf);
  EXPECT_TRUE(got) << label << ": " << (got ? "" : got.error().text());
}

void expectInvalid(const std::string& pdf, const std::string& text, const std::string& label) {
  auto got = ValidatePurchaseOrderPDF(pdf);
  ASSERT_FALSE(got) << label;
  EXPECT_EQ(got.error().text(), text) << label;
  EXPECT_TRUE(is(got.error(), ErrCustomerPOInvalidPDF)) << label;
  // The parser's fault reaches callers only as text.
  EXPECT_FALSE(is(got.error(), ErrMalformedPDFStructure)) << label;
}

TEST(PDFStructure, AcceptsWellFormedFiles) {
  expectValid(ClassicPdf({kCatalog, kPages}), "classic table");
  expectValid(fromBase64(kQpdfObjectStreams), "qpdf object streams");
  expectValid(objectStreamPDF(flateKeys(), deflate(kPacked)), "catalog in a Flate object stream");
  expectValid(objectStreamPDF(flateKeys(2, kPackedFirst, "/Fl"), deflate(kPacked)), "abbreviated filter");
  expectValid(objectStreamPDF(flateKeys(2, kPackedFirst, "[/Fl]"), deflate(kPacked)), "filter array of one");
  expectValid(objectStreamPDF("/N 2 /First 9", kPacked), "unfiltered object stream");
  expectValid(objectStreamPDF("/N 2 /First 9 /Filter []", kPacked), "empty filter array");
  expectValid(objectStreamPDF("/N 7 0 R /First 8 0 R /Filter /FlateDecode", deflate(kPacked), "7 0 obj 2 endobj 8 0 obj 9 endobj\n"),
              "indirect /N and /First");
  // One stream that cannot be read does not hide another that lists the catalog.
  expectValid(objectStreamPDF(flateKeys(), deflate(kPacked),
                              "4 0 obj << /Type /ObjStm /N 1 /First 4 /Filter /LZWDecode /Length 4 >>\nstream\nxxxx\nendstream endobj\n"),
              "a second, unreadable stream");
  // A repeated key keeps its later value.
  expectValid(ClassicPdf({"<< /Type /Pages /Type /Catalog >>"}), "repeated /Type");
  // White space and NUL after the end marker; real numbers and strings elsewhere.
  expectValid(ClassicPdf({"<< /Type /Catalog /V 0.5 /S (a (nested) \\) string) /H <4142> /N#61me /x >>"}) + "\r\n  \0\0"s,
              "trailing white space");
  // Thirty-three nested arrays with nothing inside parse: the innermost lies at depth 32.
  expectValid(ClassicPdf({"<< /Type /Catalog >>", std::string(33, '[') + std::string(33, ']')}), "depth 32");
  // The header's version digits are not checked beyond being digits.
  std::string v9 = ClassicPdf({kCatalog});
  v9[5] = '9';
  v9[7] = '0';
  expectValid(v9, "version 9.0");
}

TEST(PDFStructure, SizeAndEnvelope) {
  std::string exact = ClassicPdf({kCatalog});
  exact.resize(kCustomerPOMaxBytes, ' ');
  expectValid(exact, "exactly 20 MiB");

  std::string over(kCustomerPOMaxBytes + 1, 'x');
  auto tooLarge = ValidatePurchaseOrderPDF(over);
  ASSERT_FALSE(tooLarge);
  EXPECT_TRUE(is(tooLarge.error(), ErrCustomerPOTooLarge));
  EXPECT_EQ(tooLarge.error().text(), "the customer PO PDF is larger than 20 MB");

  const std::string valid = ClassicPdf({kCatalog});
  struct Case {
    std::string pdf;
    std::string detail;
  } cases[] = {
      {"", "the file is empty"},
      {"%PDF-17" + valid.substr(7), "it does not start with a PDF header"},
      {"%PDF-1.x" + valid.substr(8), "it does not start with a PDF header"},
      {"%PDF-1.", "it does not start with a PDF header"},
      {"%!PS-1.4" + valid.substr(8), "it does not start with a PDF header"},
      {valid + "x", "it has no end-of-file marker"},
      {valid + "%%EOF\n%", "it has no end-of-file marker"},
      {valid.substr(0, valid.size() - 3), "it has no end-of-file marker"},
      {"%PDF-1.4\n%%EOF", "it has no cross-reference pointer"},
      {"%PDF-1.4\n1 0 obj << >> endobj\n<0102 startxref 9\n%%EOF", "it has no cross-reference pointer"},
      {"%PDF-1.4\nstartxref\n0\n%%EOF", "it contains no PDF objects"},
  };
  for (const auto& c : cases) expectInvalid(c.pdf, kInvalid + c.detail, c.detail + " <" + c.pdf.substr(0, 12) + ">");
}

TEST(PDFStructure, LastStartxrefDecides) {
  const std::string valid = ClassicPdf({kCatalog});
  const std::string pointer = kInvalid + "its cross-reference pointer is not an integer offset inside the file";
  const std::string body = valid.substr(0, valid.size() - 6);  // without "%%EOF\n"
  expectInvalid(body + "startxref\n12.5\n%%EOF\n", pointer, "real number");
  const std::string tail = "startxref\n";
  std::string atLength = body + tail + "%%EOF\n";
  const std::size_t length = atLength.size();
  std::string digits = std::to_string(length);
  atLength = body + tail + digits + "\n%%EOF";
  // Make the pointer equal to the final file length.
  while (std::to_string(atLength.size()) != digits) {
    digits = std::to_string(atLength.size());
    atLength = body + tail + digits + "\n%%EOF";
  }
  expectInvalid(atLength, pointer, "offset at the file length");
  expectInvalid(body + "startxref\n-1\n%%EOF\n", pointer, "negative");
  expectInvalid(body + "startxref\nstartxref\n%%EOF\n", pointer, "keyword");
  // A later valid pointer wins over an earlier broken one.
  expectValid(ClassicPdf({kCatalog}, "<< /Root 1 0 R >>", "startxref 12.5\n"), "earlier broken pointer");
}

TEST(PDFStructure, TrailerAndCatalog) {
  struct Case {
    std::string pdf;
    std::string text;
  } cases[] = {
      {ClassicPdf({kCatalog}, "<< /Root 1 0 R /Encrypt 3 0 R >>"), ""},
      {ClassicPdf({kCatalog}, "<< /Encrypt null >>"), ""},
      {ClassicPdf({kCatalog}, "<< /Size 2 >>"), kInvalid + "its trailer has no /Root document catalog"},
      {ClassicPdf({kCatalog}, "<< /Root 1 >>"), kInvalid + "its trailer has no /Root document catalog"},
      // Two integers without "R" are two values; the second is then a key that is not a name.
      {ClassicPdf({kCatalog}, "<< /Root 1 0 >>"), kInvalid + "its trailer is not a dictionary"},
      {ClassicPdf({kCatalog}, "[1 0 R]"), kInvalid + "its trailer is not a dictionary"},
      {ClassicPdf({kCatalog}, "<< /Root 9 0 R >>"), kInvalid + "its catalog object is missing"},
      {ClassicPdf({kCatalog}, "<< /Root 1 1 R >>"), kInvalid + "its catalog object is missing"},
      {ClassicPdf({"[1 0 R]"}), kInvalid + "its catalog object is not a dictionary"},
      {ClassicPdf({"2 0 R"}), kInvalid + "its catalog object is not a dictionary"},
      {ClassicPdf({"<< /Type /Catalog /Type /Pages >>"}), kInvalid + "its catalog object is not a /Type /Catalog dictionary"},
      {ClassicPdf({"<< /Type (Catalog) >>"}), kInvalid + "its catalog object is not a /Type /Catalog dictionary"},
      {ClassicPdf({"<< /Type /Cat#61log >>"}), ""},
      // A second object with the same key replaces the first.
      {ClassicPdf({kCatalog}, "<< /Root 1 0 R >>", "1 0 obj << /Type /Pages >> endobj\n"), ""},
      {ClassicPdf({kCatalog, "<< >>\nendobj\n1 0 obj << /Type /Pages >>"}),
       kInvalid + "its catalog object is not a /Type /Catalog dictionary"},
  };
  for (const auto& c : cases) {
    auto got = ValidatePurchaseOrderPDF(c.pdf);
    if (c.text.empty() && c.pdf.find("/Encrypt") == std::string::npos) {
      EXPECT_TRUE(got) << c.pdf << "\n" << (got ? "" : got.error().text());
    } else if (c.text.empty()) {
      ASSERT_FALSE(got) << c.pdf;
      EXPECT_TRUE(is(got.error(), ErrCustomerPOEncryptedPDF));
      EXPECT_EQ(got.error().text(), "the customer PO PDF is password-protected; an unlocked copy is required");
    } else {
      expectInvalid(c.pdf, c.text, c.pdf);
    }
  }

  auto qpdf = ValidatePurchaseOrderPDF(fromBase64(kQpdfEncrypted));
  ASSERT_FALSE(qpdf);
  EXPECT_TRUE(is(qpdf.error(), ErrCustomerPOEncryptedPDF));
}

TEST(PDFStructure, CrossReference) {
  const std::string objects = "%PDF-1.5\n1 0 obj << /Type /Catalog >> endobj\n";
  auto at = [&](const std::string& section, std::size_t into = 0) {
    return objects + section + "\nstartxref\n" + std::to_string(objects.size() + into) + "\n%%EOF\n";
  };
  struct Case {
    std::string pdf;
    std::string text;  // empty: accepted
  } cases[] = {
      {at("xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \n1 0\ntrailer << /Root 1 0 R >>"), ""},
      {at("xref\n0 1\n0000000000 65535 x \ntrailer << /Root 1 0 R >>"), kInvalid + "its xref table is malformed"},
      {at("xref\n0 2\n0000000000 65535 f \ntrailer << /Root 1 0 R >>"), kInvalid + "its xref table is malformed"},
      {at("xref\n0 -1\ntrailer << /Root 1 0 R >>"), kInvalid + "its xref table is malformed"},
      {at("xref\n0 99999999\n"), kInvalid + "its xref table is malformed"},
      {at("xref\ntrailer\n/Root"), kInvalid + "its trailer is not a dictionary"},
      {at("xref\ntrailer"), kInvalid + "its trailer is not a dictionary"},
      {at("2 0 obj << /Type /XRef /Root 1 0 R >> endobj"), ""},
      {at("2 0 obj << /Type /XRefs /Root 1 0 R >> endobj"),
       kInvalid + "its startxref does not point at an xref table or a /Type /XRef object"},
      {at("2 0 obj [ /XRef ] endobj"), kInvalid + "its cross-reference object is not a dictionary"},
      {at("2 0 R"), kInvalid + "its cross-reference offset is not an object"},
      {at("trailer << /Root 1 0 R >>"), kInvalid + "its cross-reference offset is not an object"},
      // The pointer lands inside a string, where the scan saw no object: the parse fault there is reported.
      {at("(2 0 obj << 3 >>)", 1), kMalformed + "a dictionary key is not a name"},
  };
  for (const auto& c : cases) {
    if (c.text.empty())
      expectValid(c.pdf, c.pdf);
    else
      expectInvalid(c.pdf, c.text, c.pdf);
  }
}

TEST(PDFStructure, ObjectSyntax) {
  struct Case {
    std::string body;  // object 2's value, after a good catalog as object 1
    std::string detail;  // after "malformed PDF structure: "
  } cases[] = {
      {"<< 1 2 >>", "a dictionary key is not a name"},
      {"<< /A 1 >> >>", ""},
      {"<< /A >>", "unexpected token"},  // the second ">>" is left over for the scan, which skips it
      {"<< /A ] >>", "unexpected token"},
      {"[ 1 2", "a value is missing"},
      {"]", "unexpected token"},
      {std::string(33, '[') + "1" + std::string(33, ']'), "nesting is too deep"},
      {std::string(40, '['), "nesting is too deep"},
      {"<< /Length 4 >>\nstream\nabcd\nendobj", "a stream has no endstream marker"},
      {"<< /Length 4 >>\nstream\nabcd\nendstreamx\nendobj", "a stream has no endstream marker"},
  };
  for (const auto& c : cases) {
    std::string pdf = ClassicPdf({kCatalog, c.body});
    if (c.detail.empty())
      expectValid(pdf, c.body);
    else
      expectInvalid(pdf, kMalformed + c.detail, c.body);
  }
  // The end of the data inside a dictionary, where a key or a value should start.
  expectInvalid("%PDF-1.7\n1 0 obj << /A 1\n%%EOF", kMalformed + "a dictionary is unterminated", "no key");
  expectInvalid("%PDF-1.7\n1 0 obj << /A\n%%EOF", kMalformed + "a value is missing", "no value");
  expectInvalid("%PDF-1.7\n1 0 obj <</A 1 <3f\n%%EOF", kMalformed + "a dictionary is unterminated", "open hex string");
}

TEST(PDFStructure, StreamLength) {
  // The stream data holds an "endstream" followed by text that does not parse as an object. A
  // /Length that ends exactly at the real marker jumps over it; any other length falls back to the
  // first "endstream" after the data starts and trips over the text.
  const std::string data = "q endstream 7 0 obj << /A 1 2 >> Q";
  const std::string trap = kMalformed + "a dictionary key is not a name";
  struct Case {
    std::string length;
    std::string extra;  // further objects
    bool accepted;
  } cases[] = {
      {std::to_string(data.size()), "", true},
      {"9 0 R", "9 0 obj " + std::to_string(data.size()) + " endobj", true},  // defined after its use
      {std::to_string(data.size() - 1), "", false},  // too short
      {std::to_string(data.size() + 2), "", false},  // too long
      {"-1", "", false},
      {"99999999999999999999", "", false},  // not an integer
      {"9223372036854775807", "", false},   // cannot be represented past the start
      {"9 0 R", "9 0 obj << /V " + std::to_string(data.size()) + " >> endobj", false},
      {"9 0 R", "9 0 obj " + std::to_string(data.size()) + " 0 R endobj", false},  // a reference, not an integer
      {"9 0 R", "9 0 obj " + std::to_string(data.size()) + "\nstream\nendstream endobj", false},
  };
  for (const auto& c : cases) {
    std::string pdf = ClassicPdf({kCatalog, "<< /Length " + c.length + " >>\nstream\n" + data + "\nendstream"},
                                 "<< /Root 1 0 R >>", c.extra + "\n");
    if (c.accepted)
      expectValid(pdf, c.length);
    else
      expectInvalid(pdf, trap, c.length);
  }
}

TEST(PDFStructure, CatalogInObjectStream) {
  const std::string missing = kInvalid + "its catalog object is missing";
  struct Case {
    std::string label;
    std::string pdf;
    std::string text;
  } cases[] = {
      {"only the first /N pairs count", objectStreamPDF(flateKeys(1), deflate(kPacked)), missing},
      {"an unpaired last integer", objectStreamPDF("/N 2 /First 6", "2 0 1 << >>"), missing},
      {"/N 0", objectStreamPDF(flateKeys(0), deflate(kPacked)), missing},
      {"/N too large", objectStreamPDF(flateKeys(1000001), deflate(kPacked)), missing},
      {"/First too large", objectStreamPDF(flateKeys(2, 1048577), deflate(kPacked)), missing},
      {"/First missing", objectStreamPDF("/N 2 /Filter /FlateDecode", deflate(kPacked)), missing},
      {"/N a real", objectStreamPDF("/N 2.0 /First 9", kPacked), missing},
      {"/N refers to a dictionary", objectStreamPDF("/N 7 0 R /First 9", kPacked, "7 0 obj << >> endobj\n"), missing},
      {"not an object stream", objectStreamPDF(flateKeys(), deflate(kPacked)).replace(27, 6, "ObjStr"), missing},
      {"two filters",
       objectStreamPDF(flateKeys(2, kPackedFirst, "[/FlateDecode /ASCII85Decode]"), deflate(kPacked)),
       kInvalid + "its object stream uses an unsupported filter (FlateDecode + ASCII85Decode); only /FlateDecode is supported"},
      {"abbreviations are named in full", objectStreamPDF(flateKeys(2, kPackedFirst, "[/Fl /AHx]"), deflate(kPacked)),
       kInvalid + "its object stream uses an unsupported filter (FlateDecode + AHx); only /FlateDecode is supported"},
      {"filter array with a number", objectStreamPDF(flateKeys(2, kPackedFirst, "[/FlateDecode 5]"), deflate(kPacked)),
       kInvalid + "its object stream /Filter array is not a list of names"},
      {"filter as a string", objectStreamPDF(flateKeys(2, kPackedFirst, "(FlateDecode)"), deflate(kPacked)),
       kInvalid + "its object stream /Filter is neither a name nor a list of names"},
      {"not zlib", objectStreamPDF(flateKeys(), kPacked), kInvalid + "its /FlateDecode object stream cannot be decompressed"},
      {"zlib shorter than /First", objectStreamPDF(flateKeys(2, 500), deflate(kPacked)),
       kInvalid + "its /FlateDecode object stream cannot be decompressed"},
      {"raw shorter than /First", objectStreamPDF("/N 2 /First 500", kPacked),
       kInvalid + "its object stream is shorter than its /First header"},
      {"generation 1 is never looked up in streams",
       [] {
         std::string pdf = objectStreamPDF(flateKeys(), deflate(kPacked));
         pdf.replace(pdf.find("/Root 1 0 R"), 11, "/Root 1 1 R");
         return pdf;
       }(),
       missing},
  };
  for (const auto& c : cases) expectInvalid(c.pdf, c.text, c.label);

  // /First 0 reads nothing, yet the zlib header must still be sound.
  expectInvalid(objectStreamPDF(flateKeys(2, 0), "xx"), kInvalid + "its /FlateDecode object stream cannot be decompressed",
                "first 0, bad header");
  expectInvalid(objectStreamPDF(flateKeys(2, 0), deflate(kPacked)), missing, "first 0, good header");
}

// Random mutations of good files must only ever give a result or one of the documented errors.
TEST(PDFStructure, MutatedFilesNeverCrash) {
  const std::vector<std::string> seeds = {
      ClassicPdf({kCatalog, kPages, "<< /Length 5 >>\nstream\nhello\nendstream"}),
      objectStreamPDF(flateKeys(), deflate(kPacked)),
      fromBase64(kQpdfObjectStreams),
      fromBase64(kQpdfEncrypted),
  };
  static const char kSignificant[] = "<>[]()/%\\#0123456789 \n\r.-+RnfobjendstreamxrefrailerstartxrefEOF";
  std::mt19937 rng(20240611);
  const auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  int accepted = 0;
  for (int iteration = 0; iteration < 20000; ++iteration) {
    std::string pdf = seeds[iteration % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !pdf.empty(); ++e) {
      const std::size_t at = pick(pdf.size());
      switch (rng() % 6) {
        case 0: pdf[at] = static_cast<char>(rng() & 0xFF); break;
        case 1: pdf[at] = kSignificant[pick(sizeof kSignificant - 1)]; break;
        case 2: pdf.erase(at, 1 + pick(16)); break;
        case 3: pdf.insert(at, pdf.substr(pick(pdf.size()), 1 + pick(32))); break;
        case 4: pdf.insert(at, 1, kSignificant[pick(sizeof kSignificant - 1)]); break;
        case 5: pdf.resize(at); break;
      }
    }
    auto got = ValidatePurchaseOrderPDF(pdf);
    if (got) {
      ++accepted;
      continue;
    }
    const Error& err = got.error();
    ASSERT_TRUE(is(err, ErrCustomerPOInvalidPDF) || is(err, ErrCustomerPOEncryptedPDF)) << err.text();
    if (is(err, ErrCustomerPOInvalidPDF)) {
      ASSERT_EQ(err.text().rfind(kInvalid, 0), 0u) << err.text();
    }
  }
  EXPECT_GT(accepted, 0);  // the mutations are not all fatal, so the deeper checks ran too
}

// The processor time this thread has used: a loaded machine stretches the wall clock, not this.
std::chrono::nanoseconds threadCPUTime() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Files built to make the inspector slow or hungry still finish quickly at the size limit.
TEST(PDFStructure, HostileFilesAtTheSizeLimit) {
  // AddressSanitizer builds do the same work several times slower; the bound is for runaway work,
  // counted in processor time.
#if defined(__SANITIZE_ADDRESS__)
  const auto bound = std::chrono::seconds(100);
#else
  const auto bound = std::chrono::seconds(10);
#endif
  const auto fill = [](const std::string& head, const std::string& unit, const std::string& tail) {
    std::string out = "%PDF-1.7\n" + head;
    while (out.size() + unit.size() + tail.size() + 6 <= kCustomerPOMaxBytes) out += unit;
    return out + tail + "\n%%EOF";
  };
  struct Case {
    std::string label;
    std::string pdf;
  } cases[] = {
      {"brackets", fill("1 0 obj ", "[", "")},
      {"a huge dictionary", fill("1 0 obj << ", "/K 1 ", ">> endobj startxref 9")},
      {"a huge filter list", fill("1 0 obj << /Type /ObjStm /N 1 /First 0 /Filter [", "/A", "] >> stream\nendstream endobj startxref 9 trailer << /Root 3 0 R >>")},
      {"many objects", fill("", "1 0 obj 1 ", "startxref 9")},
      {"many object streams", fill("", "1 0 obj<</Type/ObjStm/N 1/First 0>>stream\nendstream\n", "startxref 9 trailer<</Root 9 0 R>>")},
      {"open strings", fill("", "1 0 (", "")},
  };
  for (const auto& c : cases) {
    ASSERT_LE(c.pdf.size(), kCustomerPOMaxBytes) << c.label;
    const auto start = threadCPUTime();
    auto got = ValidatePurchaseOrderPDF(c.pdf);
    const auto took = threadCPUTime() - start;
    if (!got) {
      EXPECT_TRUE(is(got.error(), ErrCustomerPOInvalidPDF)) << c.label << ": " << got.error().text();
    }
    EXPECT_LT(took, bound) << c.label;
  }
}

// Files of the accepted size that cost minutes of a core without the shared work budget are refused
// with the budget's text; large files of the kind customers send still pass.
TEST(PDFStructure, WorkBudget) {
  const std::string bomb = deflate(std::string(1048576, ' '));
  const auto fill = [](const std::string& unit, const std::string& tail) {
    std::string out = "%PDF-1.7\n";
    while (out.size() + unit.size() + tail.size() + 8 <= kCustomerPOMaxBytes) out += unit;
    return out + tail;
  };
  // A catalog that no object stream lists, so that every stream's header is inflated in the search.
  const auto unlisted = [](std::string body) {
    const std::size_t xref = body.size();
    return body + "xref\n0 0\ntrailer\n<< /Root 999999 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  };
  std::string bombs = "%PDF-1.7\n";
  for (int n = 1; bombs.size() + bomb.size() + 300 < kCustomerPOMaxBytes; ++n)
    bombs += std::to_string(n) + " 0 obj<</Type/ObjStm/N 1/First 1048576/Filter/FlateDecode/Length " +
             std::to_string(bomb.size()) + ">>stream\n" + bomb + "\nendstream\nendobj\n";
  struct Case {
    std::string label;
    std::string pdf;
  } refused[] = {
      {"tiny object streams inflating a megabyte each", unlisted(bombs)},
      {"a flood of integers", fill("1 ", "startxref 9\n%%EOF\n")},
      {"a flood of one-byte keywords", fill("} ", "startxref 9\n%%EOF\n")},
      {"a million small objects", fill("1 0 obj 1 endobj ", "startxref 9\n%%EOF\n")},
  };
  for (const auto& c : refused) {
    ASSERT_LE(c.pdf.size(), kCustomerPOMaxBytes) << c.label;
    expectInvalid(c.pdf, kInvalid + "its structure is too complex to check", c.label);
  }

  // A scan of 19 MiB in one stream, and a long text document of 20,000 small objects.
  std::string scanned = "<< /Length 19922944 >>\nstream\n" + std::string(19922944, 'x') + "\nendstream";
  expectValid(ClassicPdf({kCatalog, kPages, scanned}), "one large stream");
  std::vector<std::string> many = {kCatalog, kPages};
  for (int i = 0; i < 20000; ++i)
    many.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> "
                   "/Contents " + std::to_string(i + 3) + " 0 R >>");
  expectValid(ClassicPdf(many), "many objects");
}

}  // namespace
}  // namespace kivo::pdf_structure
