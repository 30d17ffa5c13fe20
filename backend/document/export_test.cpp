/*
 * Checks the export name, the path rules and the replacing write, the last two against a real
 * temporary folder. The name tests are pure text comparisons. The path and write tests share the
 * SavePath fixture, which gives each test its own folder and removes it afterwards, and they
 * compare error texts because callers receive those as they are.
 */
#include "backend/document/export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kivo::backend {
namespace {

namespace fs = std::filesystem;

TEST(ExportFilename, Cases) {
  // This has 73 characters, and "block" ends exactly at the 60th. The last blank within the first
  // 60 is at index 54, so the name ends with "for the" and "block" is dropped.
  const std::string seventy = "Supply and installation of chilled water pumps for the block A plant room";
  struct tc {
    const char* name;
    std::string number;
    int revision;
    std::string subject;
    std::string want;
  } cases[] = {
      {"unsafe characters", "1507260042", 0, "  Pump: repair / overhaul?  ",
       "Talvo_Quotation_1507260042_Pump_ repair _ overhaul_.pdf"},
      {"with a revision", "1507260042", 3, "  Pump: repair / overhaul?  ",
       "Talvo_Quotation_1507260042_Rev.3_Pump_ repair _ overhaul_.pdf"},
      {"empty subject", "1507260042", 0, "", "Talvo_Quotation_1507260042_Quotation.pdf"},
      {"blank subject", "1507260042", 2, " \t\n ", "Talvo_Quotation_1507260042_Rev.2_Quotation.pdf"},
      {"runs of white space", "1", 0, "a \t b\u00a0\u00a0c", "Talvo_Quotation_1_a _ b c.pdf"},
      {"control characters", "1", 0, "a\x01" "b\u0085c", "Talvo_Quotation_1_a_b_c.pdf"},
      {"cut at the last blank in 60", "1", 0, seventy,
       "Talvo_Quotation_1_" + seventy.substr(0, seventy.rfind(' ', 59)) + ".pdf"},
      {"no blank: 60 characters", "1", 0, std::string(70, 'x'), "Talvo_Quotation_1_" + std::string(60, 'x') + ".pdf"},
  };
  // The case name is printed on failure, since all the cases share this one line.
  for (const tc& c : cases) EXPECT_EQ(BuildExportFilename(c.number, c.revision, c.subject), c.want) << c.name;

  // Characters, not bytes: 61 non-ASCII letters and blanks are cut like ASCII ones.
  for (std::string letter : {"e", "\u00e9"}) {
    std::string word = letter + letter + letter + letter, subject, kept;
    for (int i = 0; i < 12; ++i) subject += word + " ";
    subject += letter;  // 61 characters, the last blank within 60 at position 59
    // Eleven words with their blanks and a twelfth without make 11 * 5 + 4 = 59 characters. With
    // the two-byte letter that is 107 bytes, so a limit counted in bytes would cut far earlier and
    // fail.
    for (int i = 0; i < 11; ++i) kept += word + " ";
    kept += word;
    EXPECT_EQ(BuildExportFilename("1", 0, subject), "Talvo_Quotation_1_" + kept + ".pdf") << letter;
  }
}

class SavePath : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kivo-export-XXXXXX";
    // mkdtemp fills in the X characters of tmpl and returns the same buffer, which is copied into
    // dir before tmpl goes out of scope.
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    // A test may stop at a failed assertion while the folder is read-only; its contents could not
    // be removed without this.
    chmod(dir.c_str(), 0700);
    fs::remove_all(dir);
  }
  std::string dir;
};

TEST_F(SavePath, Checks) {
  std::ofstream(dir + "/old.pdf") << "old";
  fs::create_directory(dir + "/folder.pdf");
  // The link points to an ordinary PDF that would be accepted under its own name, so the refusal
  // can only come from its being a link.
  fs::create_symlink(dir + "/old.pdf", dir + "/x.pdf");
  std::ofstream(dir + "/file") << "not a folder";
  struct tc {
    std::string path;
    std::string want;  // the error, or "ok"
  } cases[] = {
      {"", "path is required"},
      {"  \t", "path is required"},
      {dir + "/new.pdf", "ok"},
      {dir + "/NEW.PDF", "ok"},
      {dir + "/old.pdf", "ok"},
      {dir + "/q.pdf.txt", "file must use .pdf extension"},
      {dir + "/noext", "file must use .pdf extension"},
      {dir + ".pdf/noext", "file must use .pdf extension"},
      {dir + "/missing/q.pdf", "invalid destination directory: stat " + dir + "/missing: no such file or directory"},
      {dir + "/file/q.pdf", "destination parent is not a directory"},
      {dir + "/folder.pdf", "destination is a directory"},
      {dir + "/x.pdf", "destination cannot be a symlink"},
  };
  for (const tc& c : cases) {
    auto r = validateSavePath(c.path);
    EXPECT_EQ(r ? std::string("ok") : r.error().text(), c.want) << c.path;
  }
  // Folder "a" is never created, which shows that the dots are resolved before the disk is
  // consulted.
  EXPECT_EQ(validateSavePath(dir + "/./a/../new.pdf").value(), dir + "/new.pdf");
  // The working directory belongs to the whole process, so it is restored before TearDown deletes
  // the folder it was moved to.
  std::string cwd = fs::current_path();
  fs::current_path(dir);
  EXPECT_EQ(validateSavePath("rel.pdf").value(), dir + "/rel.pdf");
  fs::current_path(cwd);
}

TEST_F(SavePath, AFailedWriteLeavesNoHalfFile) {
  std::string path = dir + "/q.pdf";
  ASSERT_TRUE(writeFileAtomic(path, "first", 0644));
  // The second write meets an existing file and must replace its contents completely.
  ASSERT_TRUE(writeFileAtomic(path, "%PDF-1.4 second", 0644));
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "%PDF-1.4 second");
  struct stat st {};
  stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  if (geteuid() != 0) {  // root writes anywhere
    // Mode 0500 still lets the folder be entered and listed but not added to, so the failure comes
    // from creating the temporary file, before any byte is written.
    chmod(dir.c_str(), 0500);
    auto r = writeFileAtomic(dir + "/other.pdf", "bytes", 0644);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("create temporary file for " + dir + "/other.pdf: ")) << r.error().text();
    chmod(dir.c_str(), 0700);
  }
  // A rename onto a folder fails after the bytes were written: the temporary file goes too.
  fs::create_directory(dir + "/taken.pdf");
  fs::create_directory(dir + "/taken.pdf/inside");
  auto r = writeFileAtomic(dir + "/taken.pdf", "bytes", 0644);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("rename ")) << r.error().text();
  std::size_t entries = 0;
  // Each comparison adds 0 or 1, so this counts everything except the two expected names. The
  // iterator also lists names that start with a dot, as the temporary files do.
  for (const auto& e : fs::directory_iterator(dir)) entries += e.path().filename() != "taken.pdf" && e.path().filename() != "q.pdf";
  EXPECT_EQ(entries, 0u);
}

}  // namespace
}  // namespace kivo::backend
