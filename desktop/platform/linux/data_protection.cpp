#include "platform/linux/data_protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/linux/folders.h"


namespace vyk::platform {
namespace {

namespace fs = std::filesystem;

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// The user's key lives in a folder of its own under the local application-data folder
// ($XDG_DATA_HOME, default ~/.local/share): it survives reboots (unlike $XDG_RUNTIME_DIR or /tmp),
// stays apart from the application's roaming folder that holds the token file, so that copying
// that folder elsewhere never carries the key along, and is not tied to one application.
constexpr const char* key_folder_name = "vyk-user-key";
constexpr const char* key_file_name = "secretbox.key";

[[noreturn]] void throw_errno(int error) { throw std::system_error(error, std::generic_category()); }

// Clears the key from memory when it goes out of scope.
struct KeyGuard {
  Key& key;
  ~KeyGuard() { sodium_memzero(key.data(), key.size()); }
};

void init_sodium() {
  if (sodium_init() < 0) throw_errno(ENOSYS);
}

std::optional<fs::path> key_folder() {
  auto base = local_data_dir();
  if (!base) return std::nullopt;
  return *base / key_folder_name;
}

// Reads the key file. Returns the errno of the failure (ENOENT when there is none yet), 0 on success.
// Only a regular file of this user with exactly a key's size is taken.
int read_key(const fs::path& file, Key& key) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info {};
  int error = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
             info.st_size != static_cast<off_t>(key.size())) {
    error = EINVAL;
  } else {
    std::size_t done = 0;
    while (done < key.size()) {
      const ssize_t n = ::read(fd, key.data() + done, key.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : EINVAL;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return error;
}

void write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_errno(errno);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Makes a new key and publishes it under its final name in one step (a hard link of a complete
// private file), so that no reader ever sees a partial key. When another process published one
// first, that key is used.
void create_key(const fs::path& folder, Key& key) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (ec) throw std::system_error(ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw_errno(errno);

  std::string temporary = (folder / ".secretbox.key.XXXXXX").string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // created with mode 0600
  if (fd < 0) throw_errno(errno);
  crypto_secretbox_keygen(key.data());
  try {
    write_all(fd, key.data(), key.size());
    if (::fsync(fd) != 0) throw_errno(errno);
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  ::close(fd);
  const fs::path file = folder / key_file_name;
  const int linked = ::link(temporary.c_str(), file.c_str());
  const int link_error = errno;
  ::unlink(temporary.c_str());
  if (linked == 0) return;
  if (link_error != EEXIST) throw_errno(link_error);
  if (const int error = read_key(file, key)) throw_errno(error);
}

}  // namespace

std::string protect(std::string_view plain) {
  init_sodium();
  const auto folder = key_folder();
  if (!folder) throw_errno(ENOENT);
  Key key{};
  KeyGuard guard{key};
  const int error = read_key(*folder / key_file_name, key);
  if (error == ENOENT) {
    create_key(*folder, key);
  } else if (error != 0) {
    throw_errno(error);
  }

  std::string blob(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(blob.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), nonce, key.data());
  return blob;
}

std::optional<std::string> unprotect(std::string_view blob) {
  if (blob.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  if (sodium_init() < 0) return std::nullopt;
  const auto folder = key_folder();
  if (!folder) return std::nullopt;
  Key key{};
  KeyGuard guard{key};
  if (read_key(*folder / key_file_name, key) != 0) return std::nullopt;

  const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data());
  const unsigned char* sealed = nonce + crypto_secretbox_NONCEBYTES;
  const std::size_t sealed_size = blob.size() - crypto_secretbox_NONCEBYTES;
  std::string plain(sealed_size - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), sealed, sealed_size, nonce,
                                 key.data()) != 0) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace vyk::platform
