/*
 * Keeps one token in a file inside a per-user configuration folder. Saving passes the token
 * through platform::protect and writes the result with owner-only permissions. Loading reads the
 * whole file, unprotects it when it can and checks that it is UTF-8. Clearing unlinks it. Each
 * operation first calls token_file_path, which creates the folder, and every failure becomes a
 * TokenFileError whose message joins an operation prefix to the system's error text.
 */
#include "src/token_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/ustring.h>

#include <cerrno>
#include <climits>
#include <system_error>

#include "platform/linux/data_protection.h"
#include "platform/linux/folders.h"

namespace vyk {
namespace {

namespace fs = std::filesystem;

constexpr const char* app_identifier = "com.empresa.vykchat";
constexpr const char* token_file_name = "auth_token.dat";

// The system's message for an error, as "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

// errno values use the generic category, so message() gives the strerror text, such as "No such
// file or directory" for 2.
std::error_code errno_code(int error) { return {error, std::generic_category()}; }

[[noreturn]] void fail(const char* prefix, const std::error_code& error) {
  throw TokenFileError(prefix + os_error_text(error));
}

// Whether the path's metadata can be read; any failure (missing file, no access) counts as absent.
bool path_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool is_valid_utf8(const std::string& bytes) {
  // u_strFromUTF8 takes an int32 length, so a larger buffer is refused rather than cut short by
  // the cast.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = 0;
  // A preflight with no destination: only the status is used, and any status other than the two
  // invalid-character codes (including the expected buffer overflow) counts as valid.
  u_strFromUTF8(nullptr, 0, &length, bytes.data(), static_cast<std::int32_t>(bytes.size()), &status);
  return status != U_INVALID_CHAR_FOUND && status != U_ILLEGAL_CHAR_FOUND;
}

std::string read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("Failed to read token: ", errno_code(errno));
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // An interrupted read is retried. For any other error errno is saved before close, which may
    // change it.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      fail("Failed to read token: ", errno_code(error));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

void write_whole_file(const fs::path& path, std::string_view bytes) {
  // Mode 0600 applies only when the file is created; O_TRUNC empties an existing file, which keeps
  // its old permissions.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("Failed to write token: ", errno_code(errno));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      fail("Failed to write token: ", errno_code(error));
    }
    // write may accept fewer bytes than offered; the rest goes out on the next pass.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // close can report a delayed write error, so its failure is reported too.
  if (::close(fd) != 0) fail("Failed to write token: ", errno_code(errno));
}

}  // namespace

fs::path token_file_path() {
  const auto roaming = platform::roaming_data_dir();
  if (!roaming) throw TokenFileError("Failed to resolve app data dir: unknown path");
  const fs::path folder = *roaming / app_identifier;
  std::error_code error;
  // This does not fail when the folder already exists, so repeated calls are fine.
  fs::create_directories(folder, error);
  if (error) fail("Failed to create app data dir: ", error);
  return folder / token_file_name;
}

void save_token_file(std::string_view token) {
  const fs::path path = token_file_path();
  std::string protected_bytes;
  try {
    // A protection failure arrives as std::system_error and is reported with its code under the
    // write prefix, before the file is opened.
    protected_bytes = platform::protect(token);
  } catch (const std::system_error& error) {
    fail("Failed to write token: ", error.code());
  }
  write_whole_file(path, protected_bytes);
}

std::optional<std::string> load_token_file() {
  const fs::path path = token_file_path();
  // No file means no token; a read error on an existing file still throws.
  if (!path_exists(path)) return std::nullopt;
  std::string bytes = read_whole_file(path);
  // Content that is not protected data of this user is the token in plain form.
  if (auto plain = platform::unprotect(bytes)) bytes = std::move(*plain);
  if (!is_valid_utf8(bytes)) throw TokenFileError("Failed to read token: stream did not contain valid UTF-8");
  return bytes;
}

void clear_token_file() {
  const fs::path path = token_file_path();
  if (!path_exists(path)) return;
  // unlink() removes a file only: a folder of that name is refused, even an empty one.
  if (::unlink(path.c_str()) != 0) fail("Failed to remove token: ", errno_code(errno));
}

}  // namespace vyk
