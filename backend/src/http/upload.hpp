#pragma once
// Uploads streamed to disk: the file of a multipart form is written to a temporary file in its target
// folder as the body arrives, and renamed into place only once the handler keeps it.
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

// A file received whole, held in a temporary file of its target folder; removed when dropped unless
// the handler keeps it.
class ReceivedFile {
 public:
  ReceivedFile(int fd, std::filesystem::path tempPath, std::string fileName, std::uint64_t size);
  ~ReceivedFile();
  ReceivedFile(const ReceivedFile&) = delete;
  ReceivedFile& operator=(const ReceivedFile&) = delete;

  const std::string& fileName() const { return fileName_; }  // as the form named it
  std::uint64_t size() const { return size_; }
  // Flushes the file to disk and renames it to `name` in its folder; throws on failure.
  void keepAs(const std::string& name);

 private:
  int fd_;
  std::filesystem::path tempPath_;
  std::string fileName_;
  std::uint64_t size_;
};

// Removes from `folder` the temporary files of uploads that a crash cut short (an upload's own end
// removes its file in every other case), logging each; the file of an upload still in progress in
// another process is left alone. Answers how many were removed.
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
  int fd_ = -1;
  std::filesystem::path tempPath_;
  std::uint64_t size_ = 0;
};

}  // namespace vyk
