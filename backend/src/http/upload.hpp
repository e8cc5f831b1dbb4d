#pragma once
// Uploads streamed to disk: the file of a multipart form is written, as the body arrives, to a file
// without a name in its target folder, and linked into the folder under its name only once the handler
// keeps it. (Where the file system cannot make unnamed files, a locked temporary file is renamed.)
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/multipart.hpp"

namespace vyk {

// Where an upload route stores its file: a folder and the form field that carries the file.
struct FileTarget {
  std::filesystem::path folder;
  std::string field;
};

// A file received whole, held open in its target folder without a name (or under a temporary one);
// gone when dropped unless the handler keeps it.
class ReceivedFile {
 public:
  // `tempPath`: empty for a file without a name.
  ReceivedFile(int fd, std::filesystem::path folder, std::filesystem::path tempPath, std::string fileName,
               std::uint64_t size);
  ~ReceivedFile();
  ReceivedFile(const ReceivedFile&) = delete;
  ReceivedFile& operator=(const ReceivedFile&) = delete;

  const std::string& fileName() const { return fileName_; }  // as the form named it
  std::uint64_t size() const { return size_; }
  // Flushes the file to disk and gives it the name `name` in its folder; throws on failure.
  void keepAs(const std::string& name);

 private:
  int fd_;
  std::filesystem::path folder_;
  std::filesystem::path tempPath_;
  std::string fileName_;
  std::uint64_t size_;
};

// Removes from `folder` the named temporary files of uploads that a crash cut short (those of earlier
// versions, and of file systems without unnamed files; an upload's own end removes its file in every
// other case), logging each; the locked file of an upload still in progress in another process, and
// anything that is not a plain file, is left alone. Answers how many were removed.
std::size_t removeLeftoverUploads(const std::filesystem::path& folder);

// Receives an upload's body piece by piece. Every failure throws ApiError with the answer for the
// client; the temporary file is then removed when the receiver is dropped.
class FileReceiver {
 public:
  // 400 when the content type is not a multipart form with a boundary; 500 when no temporary file can
  // be made in the folder.
  FileReceiver(const FileTarget& target, std::string_view contentType);
  ~FileReceiver();
  FileReceiver(const FileReceiver&) = delete;
  FileReceiver& operator=(const FileReceiver&) = delete;

  // 400 for a malformed form; 507 when the disk is full; 500 for another write failure.
  void write(std::string_view bytes);
  // The whole file, once the body has ended; 400 when the form held no complete file part.
  std::shared_ptr<ReceivedFile> finish();

 private:
  std::optional<MultipartFileReader> reader_;
  std::string field_;
  std::filesystem::path folder_;
  int fd_ = -1;
  std::filesystem::path tempPath_;  // empty while the file has no name
  std::uint64_t size_ = 0;
};

}  // namespace vyk
