/*
 * Checks how save_dialog_folder picks among its three candidates, using real folders because the
 * choice depends on what exists on disk. The test builds a small tree under the temporary folder,
 * runs a table of candidate triples against it and removes the tree at the end.
 */
#include "bind/dialogs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kivo::bind {
namespace {

namespace fs = std::filesystem;

TEST(SaveDialogFolder, OpensInTheRememberedFolderElseDocumentsElseHome) {
  const fs::path root = fs::temp_directory_path() / ("kivo-dialogs-" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process number may have left, so that "deleted"
  // surely does not exist.
  fs::remove_all(root);
  const std::string remembered = root / "exports", documents = root / "Documents", home = root;
  fs::create_directories(remembered);
  fs::create_directories(documents);
  // Neither is a usable folder: the first is never created, the second is an ordinary file.
  const std::string gone = root / "deleted", file = root / "notes.txt";
  std::ofstream(file) << "not a folder";

  struct Case {
    const char* what;
    std::string remembered, documents, home, expected;
  } cases[] = {
      {"a remembered folder wins", remembered, documents, home, remembered},
      {"nothing remembered: documents", "", documents, home, documents},
      {"no documents folder set: home", "", "", home, home},
      // The desktop can name a documents folder the user has since removed.
      {"documents named but missing: home", "", gone, home, home},
      {"a remembered folder that is gone: documents", gone, documents, home, documents},
      {"a remembered file: documents", file, documents, home, documents},
      // Read against the working folder, a relative path would open exactly where it must not.
      {"relative paths are never taken", "exports", "Documents", home, home},
      {"nothing usable: the toolkit decides", "", gone, "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(save_dialog_folder(c.remembered, c.documents, c.home), c.expected) << c.what;
  fs::remove_all(root);
}

}  // namespace
}  // namespace kivo::bind
