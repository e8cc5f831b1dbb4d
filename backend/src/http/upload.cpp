#include "http/upload.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "http/message.hpp"

namespace vyk {

namespace {

// An upload's file is written without a name and linked into its folder once it is kept: a crash
// leaves nothing behind, and no other process can see, let alone remove, a file still being written.
// Where the folder's file system cannot make such files, a named temporary file stands in: its name is
// this followed by six characters, and it is locked while its upload runs (see openNamedTemporary).
constexpr std::string_view kTempPrefix = ".upload-";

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

// A file in `folder` without a name; -1 (errno set) when the file system cannot make one.
int openUnnamed(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) writeFailed(errno);
  return fd;
}

// A named temporary file in `folder`, locked. The lock is what tells a start's clean-up (in this or
// another process) that the upload is alive; a clean-up that locked the new file first has removed it,
// so a file found without a name once locked is given up for another.
int openNamedTemporary(const std::filesystem::path& folder, std::filesystem::path& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string pattern = (folder / (std::string(kTempPrefix) + "XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) writeFailed(errno);
    int locked;
    while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat info {};
    if (locked == 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0) {
      path = pattern;
      return fd;
    }
    ::close(fd);
  }
  writeFailed(EBUSY);
}

// Gives the unnamed file `fd` the name `target`.
void linkUnnamed(int fd, const std::filesystem::path& target) {
  if (::linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0) return;
  // Without the right to link by descriptor, the descriptor's entry in /proc is linked.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) writeFailed(errno);
}

}  // namespace

std::size_t removeLeftoverUploads(const std::filesystem::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != kTempPrefix.size() + 6 || name.rfind(kTempPrefix, 0) != 0) continue;
    // Opened without following a link; a file whose lock another process holds is a live upload's.
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    const bool leftover = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (leftover) {
      if (::unlink(it->path().c_str()) == 0) {
        spdlog::info("removed {} ({} bytes), the temporary file of an upload cut short by an earlier run", name,
                     static_cast<long long>(info.st_size));
        ++removed;
      } else {
        spdlog::warn("cannot remove {}, the temporary file of an upload cut short by an earlier run: {}", name,
                     std::strerror(errno));
      }
    }
    ::close(fd);
  }
  return removed;
}

ReceivedFile::ReceivedFile(int fd, std::filesystem::path folder, std::filesystem::path tempPath, std::string fileName,
                           std::uint64_t size)
    : fd_(fd),
      folder_(std::move(folder)),
      tempPath_(std::move(tempPath)),
      fileName_(std::move(fileName)),
      size_(size) {}

ReceivedFile::~ReceivedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!tempPath_.empty()) removeQuietly(tempPath_);
}

void ReceivedFile::keepAs(const std::string& name) {
  if (::fsync(fd_) != 0) writeFailed(errno);
  const auto target = folder_ / name;
  if (tempPath_.empty()) {
    linkUnnamed(fd_, target);
  } else {
    // Renamed while still open, and so locked: no start's clean-up can take it meanwhile.
    if (::rename(tempPath_.c_str(), target.c_str()) != 0) writeFailed(errno);
    tempPath_.clear();
  }
  ::close(fd_);
  fd_ = -1;
  // The new name itself survives a crash once the folder is flushed too.
  if (const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

FileReceiver::FileReceiver(const FileTarget& target, std::string_view contentType)
    : reader_(MultipartFileReader::forContentType(contentType, target.field)), field_(target.field), folder_(target.folder) {
  if (!reader_) throw noFilePart(target.field);
  fd_ = openUnnamed(folder_);
  if (fd_ < 0) fd_ = openNamedTemporary(folder_, tempPath_);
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
  auto file = std::make_shared<ReceivedFile>(fd_, folder_, std::move(tempPath_), reader_->fileName(), size_);
  fd_ = -1;
  tempPath_.clear();
  return file;
}

}  // namespace vyk
