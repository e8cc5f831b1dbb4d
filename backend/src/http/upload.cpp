#include "http/upload.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "http/message.hpp"

namespace vyk {

namespace {

void removeQuietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

[[noreturn]] void writeFailed(int error) {
  if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
    throw ApiError(http::status::insufficient_storage, "Espaço insuficiente no servidor para guardar o arquivo.");
  }
  throw ApiError(http::status::internal_server_error,
                 std::string("Não foi possível gravar o arquivo enviado (") + std::strerror(error) + ").");
}

ApiError noFilePart(const std::string& field) {
  return ApiError(http::status::bad_request, "Envie o arquivo no campo \"" + field + "\" de um formulário multipart.");
}

}  // namespace

ReceivedFile::ReceivedFile(int fd, std::filesystem::path tempPath, std::string fileName, std::uint64_t size)
    : fd_(fd), tempPath_(std::move(tempPath)), fileName_(std::move(fileName)), size_(size) {}

ReceivedFile::~ReceivedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!tempPath_.empty()) removeQuietly(tempPath_);
}

void ReceivedFile::keepAs(const std::string& name) {
  if (::fsync(fd_) != 0) writeFailed(errno);
  ::close(fd_);
  fd_ = -1;
  const auto target = tempPath_.parent_path() / name;
  if (::rename(tempPath_.c_str(), target.c_str()) != 0) writeFailed(errno);
  tempPath_.clear();
  // The new name itself survives a crash once the folder is flushed too.
  if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

FileReceiver::FileReceiver(const FileTarget& target, std::string_view contentType)
    : reader_(MultipartFileReader::forContentType(contentType, target.field)), field_(target.field) {
  if (!reader_) throw noFilePart(target.field);
  std::string pattern = (target.folder / ".upload-XXXXXX").string();
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) writeFailed(errno);
  tempPath_ = pattern;
}

FileReceiver::~FileReceiver() {
  if (fd_ >= 0) ::close(fd_);
  if (!tempPath_.empty()) removeQuietly(tempPath_);
}

void FileReceiver::write(std::string_view bytes) {
  int error = 0;
  const bool wellFormed = reader_->feed(bytes, [&](std::string_view content) {
    while (!content.empty()) {
      const ssize_t n = ::write(fd_, content.data(), content.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : ENOSPC;
        return false;
      }
      content.remove_prefix(static_cast<std::size_t>(n));
      size_ += static_cast<std::uint64_t>(n);
    }
    return true;
  });
  if (error != 0) writeFailed(error);
  if (!wellFormed) throw ApiError(http::status::bad_request, "Formulário multipart malformado.");
}

std::shared_ptr<ReceivedFile> FileReceiver::finish() {
  if (!reader_->complete()) throw noFilePart(field_);
  auto file = std::make_shared<ReceivedFile>(fd_, std::move(tempPath_), reader_->fileName(), size_);
  fd_ = -1;
  tempPath_.clear();
  return file;
}

}  // namespace vyk
