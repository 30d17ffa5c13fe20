// Exporting a prepared quotation: the default file name, the checks on the chosen path and the
// one way an export or a sample reaches the disk. The bound operations (Export, ExportTo and the
// verification setters) are methods of Quotation, defined in quotation/export_quotation.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kivo::backend {

inline const Error ErrUserCancelled{"user cancelled"};

// "Talvo_Quotation_<number>[_Rev.<n>]_<subject>.pdf" with the subject made safe for a file name
// and cut to 60 characters at a word boundary; "Quotation" when it is empty.
std::string BuildExportFilename(std::string_view quoteNumber, int revision, std::string_view subject);

// The absolute path, when it names a ".pdf" file (new, or an ordinary file to replace) in an
// existing folder. "path is required", "resolve absolute path: %w", "file must use .pdf extension",
// "invalid destination directory: %w", "destination parent is not a directory",
// "check destination: %w", "destination is a directory", "destination cannot be a symlink".
Result<std::string> validateSavePath(std::string_view path);

// "<what> <path>: <reason>" with the operating system's reason for errno err, in lower case like the
// rest of the messages.
Error OSError(std::string_view what, const std::string& path, int err);

// A file written through a temporary file in the same folder, synced and renamed over the path:
// the path holds either its old contents or all of the new bytes, never a part. The temporary
// file is created by Open, so a folder that cannot take the file fails before the caller does
// anything it cannot undo (the export has the service number a revision only after that). A
// file that is never committed leaves nothing behind.
class PendingFile {
 public:
  static Result<PendingFile> Open(const std::string& path, unsigned mode = 0644);
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile();

  // Writes all of bytes, syncs and renames over the path; the file is then no longer pending.
  Result<void> Commit(std::string_view bytes);

 private:
  PendingFile(std::string path, std::string temp, int fd, unsigned mode);
  void abandon();

  std::string path_, temp_;
  int fd_ = -1;
  unsigned mode_ = 0644;
};

// PendingFile::Open followed by Commit.
Result<void> writeFileAtomic(const std::string& path, std::string_view bytes, unsigned mode = 0644);

}  // namespace kivo::backend
