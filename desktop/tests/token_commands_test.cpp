// The token commands against temporary per-user folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/linux/data_protection.h"
#include "src/commands.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<fs::path> folder_contents(const fs::path& folder) {
  return {fs::directory_iterator(folder), fs::directory_iterator()};
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Each test runs with its own roaming (XDG_CONFIG_HOME), local (XDG_DATA_HOME) and home folders.
class TokenCommands : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(testing::TempDir()) / "vyk-token-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    set_env("XDG_CONFIG_HOME", root_ / "config");
    set_env("XDG_DATA_HOME", root_ / "data");
    set_env("HOME", root_ / "home");
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    fs::remove_all(root_);
  }

  static void set_env(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }

  static vyk::CommandOutcome call(std::string_view name, const json& args = json::object()) {
    return vyk::dispatch_command(name, args);
  }

  fs::path app_folder() const { return root_ / "config" / "com.empresa.vykchat"; }
  fs::path token_file() const { return app_folder() / "auth_token.dat"; }
  fs::path key_folder() const { return root_ / "data" / "vyk-user-key"; }

  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void expect_ok(const vyk::CommandOutcome& outcome, const json& value) {
  EXPECT_TRUE(outcome.ok) << outcome.value.dump();
  EXPECT_EQ(outcome.value, value);
}

void expect_error(const vyk::CommandOutcome& outcome, const std::string& error) {
  EXPECT_FALSE(outcome.ok) << outcome.value.dump();
  EXPECT_EQ(outcome.value, json(error));
}

TEST_F(TokenCommands, RoundTripKeepsTheTokenExactlyAndStoresItProtected) {
  const std::vector<std::string> tokens = {
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.c2lnbmF0dXJl",
      "",
      "  spaced at both ends  ",
      "\r\nline\nbreaks\t\n",
      "acentuação ✓ 🙂",
      std::string("nul\0inside", 10),
      std::string(100000, 'x'),
  };
  for (const std::string& token : tokens) {
    expect_ok(call("save_token", {{"token", token}}), true);
    expect_ok(call("get_token"), token);
    const std::string stored = read_file(token_file());
    EXPECT_EQ(stored.size(), token.size() + 40) << "nonce, authenticator and sealed bytes only";
    if (!token.empty()) {
      EXPECT_EQ(stored.find(token), std::string::npos) << "the token is not stored in clear";
    }
  }
  // The last save wins, and the folder holds the token file alone.
  expect_ok(call("save_token", {{"token", "second"}}), true);
  expect_ok(call("get_token", {{"unused", 1}}), "second");
  const std::vector<fs::path> contents = folder_contents(app_folder());
  EXPECT_EQ(contents, std::vector<fs::path>{token_file()});
}

TEST_F(TokenCommands, AbsentFileAnswersNullAndClearIsIdempotent) {
  expect_ok(call("get_token"), nullptr);
  EXPECT_TRUE(fs::is_directory(app_folder())) << "every command creates the folder";
  EXPECT_TRUE(fs::is_empty(app_folder()));
  expect_ok(call("clear_token"), true);

  expect_ok(call("save_token", {{"token", "abc"}}), true);
  expect_ok(call("clear_token", {{"extra", "ignored"}}), true);
  EXPECT_FALSE(fs::exists(token_file()));
  expect_ok(call("get_token"), nullptr);
  expect_ok(call("clear_token"), true);
}

TEST_F(TokenCommands, FileContentThatIsNotThisUsersProtectedData) {
  // Another user: the same folders, but a key of its own.
  const auto as_other_user = [&](auto&& action) {
    set_env("XDG_DATA_HOME", root_ / "other-user-data");
    action();
    set_env("XDG_DATA_HOME", root_ / "data");
  };
  std::string other_users_blob;
  as_other_user([&] { other_users_blob = vyk::platform::protect("token of another user"); });
  expect_ok(call("save_token", {{"token", "own"}}), true);  // this user has a key too

  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> token;  // nothing: the UTF-8 error
  };
  const std::vector<Case> cases = {
      {"plain UTF-8 token", "plain-token ção\n", "plain-token ção\n"},
      {"plain token as long as a blob", std::string(64, 'p'), std::string(64, 'p')},
      {"empty file", "", ""},
      {"invalid bytes", std::string("\xff\xfe\x00garbage\xc3", 12), std::nullopt},
      {"surrogate encoded in UTF-8", "\xed\xa0\x80", std::nullopt},
      {"blob of another user's key", other_users_blob, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(token_file(), c.content);
    if (c.token) {
      expect_ok(call("get_token"), *c.token);
    } else {
      expect_error(call("get_token"), "Failed to read token: stream did not contain valid UTF-8");
    }
    EXPECT_EQ(read_file(token_file()), c.content) << "reading leaves the file as it was";
  }

  // The other user reads what it wrote; this user's file reads as plain bytes there.
  write_file(token_file(), other_users_blob);
  as_other_user([&] { expect_ok(call("get_token"), "token of another user"); });
  expect_ok(call("save_token", {{"token", "own"}}), true);
  as_other_user([&] { expect_error(call("get_token"), "Failed to read token: stream did not contain valid UTF-8"); });
}

TEST_F(TokenCommands, FolderInPlaceOfTheFileIsRefusedWithTheSystemMessage) {
  fs::create_directories(token_file());
  expect_error(call("get_token"), "Failed to read token: Is a directory (os error 21)");
  expect_error(call("clear_token"), "Failed to remove token: Is a directory (os error 21)");
  expect_error(call("save_token", {{"token", "t"}}), "Failed to write token: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(token_file())) << "an empty folder of that name is not removed";
}

TEST_F(TokenCommands, MissingFoldersAreCreatedWithTheirParents) {
  set_env("XDG_CONFIG_HOME", root_ / "not" / "there" / "yet");
  set_env("XDG_DATA_HOME", root_ / "nor" / "this");
  expect_ok(call("save_token", {{"token", "deep"}}), true);
  expect_ok(call("get_token"), "deep");
  EXPECT_TRUE(fs::is_regular_file(root_ / "not" / "there" / "yet" / "com.empresa.vykchat" / "auth_token.dat"));
}

TEST_F(TokenCommands, FolderThatCannotBeCreated) {
  write_file(root_ / "config", "a file where the roaming folder should be");
  for (const auto& [name, args] : {std::pair{"get_token", json::object()}, std::pair{"clear_token", json::object()},
                                   std::pair{"save_token", json{{"token", "t"}}}}) {
    expect_error(call(name, args), "Failed to create app data dir: Not a directory (os error 20)");
  }
  fs::remove(root_ / "config");
  fs::create_directories(root_ / "config");
  write_file(app_folder(), "a file named like the folder");
  const vyk::CommandOutcome outcome = call("get_token");
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.value.get<std::string>().starts_with("Failed to create app data dir: ")) << outcome.value;
  EXPECT_TRUE(outcome.value.get<std::string>().ends_with(")")) << outcome.value;
}

TEST_F(TokenCommands, RoamingFolderDefaultsToDotConfigInHome) {
  for (const char* xdg : {static_cast<const char*>(nullptr), "relative/config", ""}) {
    SCOPED_TRACE(xdg ? xdg : "(unset)");
    if (xdg) {
      ::setenv("XDG_CONFIG_HOME", xdg, 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    expect_ok(call("save_token", {{"token", "home"}}), true);
    EXPECT_TRUE(fs::is_regular_file(root_ / "home" / ".config" / "com.empresa.vykchat" / "auth_token.dat"));
    expect_ok(call("clear_token"), true);
  }
}

TEST_F(TokenCommands, ArgumentErrorsDoNoFileWork) {
  const std::string reader_prefix = "invalid args `token` for command `save_token`: [json.exception.type_error.302] ";
  struct Case {
    json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {json::object(), "command save_token missing required key token"},
      {{{"Token", "wrong case key"}}, "command save_token missing required key token"},
      {{{"token", 5}}, reader_prefix + "type must be string, but is number"},
      {{{"token", nullptr}}, reader_prefix + "type must be string, but is null"},
      {{{"token", json::array({"a"})}}, reader_prefix + "type must be string, but is array"},
      {{{"token", {{"value", "a"}}}}, reader_prefix + "type must be string, but is object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    expect_error(call("save_token", c.args), c.error);
  }
  EXPECT_FALSE(fs::exists(root_ / "config")) << "no folder made";
  EXPECT_FALSE(fs::exists(root_ / "data")) << "no key made";

  expect_ok(call("save_token", {{"token", "kept"}}), true);
  const std::string stored = read_file(token_file());
  for (const Case& c : cases) call("save_token", c.args);
  EXPECT_EQ(read_file(token_file()), stored);
}

TEST_F(TokenCommands, NamesAreComparedExactly) {
  for (const std::string name : {"Get_token", "get_token ", "GET_TOKEN", "", "save-token", "plugin:app|version"}) {
    expect_error(call(name, {{"token", "t"}}), "Command " + name + " not found");
  }
  EXPECT_FALSE(fs::exists(root_ / "config")) << "an unknown command changes nothing on disk";
}

TEST_F(TokenCommands, UserKeyIsPrivateAndMadeOnlyByTheFirstProtect) {
  const fs::path key = key_folder() / "secretbox.key";
  fs::create_directories(app_folder());
  write_file(token_file(), "plain");
  expect_ok(call("get_token"), "plain");
  expect_ok(call("clear_token"), true);
  EXPECT_FALSE(fs::exists(key_folder())) << "reading never makes a key";

  expect_ok(call("save_token", {{"token", "first"}}), true);
  EXPECT_EQ(mode_of(key_folder()), 0700u);
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_EQ(fs::file_size(key), 32u);
  const std::string key_bytes = read_file(key);
  expect_ok(call("save_token", {{"token", "second"}}), true);
  EXPECT_EQ(read_file(key), key_bytes) << "later saves keep the key";
  const std::vector<fs::path> contents = folder_contents(key_folder());
  EXPECT_EQ(contents, std::vector<fs::path>{key}) << "no temporary file is left";

  // A damaged key is neither used nor replaced.
  write_file(key, "short");
  expect_error(call("save_token", {{"token", "third"}}), "Failed to write token: Invalid argument (os error 22)");
  EXPECT_EQ(read_file(key), "short");
}

TEST_F(TokenCommands, ConcurrentFirstProtectsAgreeOnOneKey) {
  std::vector<std::string> blobs(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    threads.emplace_back([&blobs, i] { blobs[i] = vyk::platform::protect("token " + std::to_string(i)); });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    EXPECT_EQ(vyk::platform::unprotect(blobs[i]), "token " + std::to_string(i));
  }
  const std::vector<fs::path> contents = folder_contents(key_folder());
  EXPECT_EQ(contents.size(), 1u);
}

TEST_F(TokenCommands, AlteredBlobIsNotProtectedData) {
  std::string blob = vyk::platform::protect("token");
  ASSERT_EQ(vyk::platform::unprotect(blob), "token");
  for (std::size_t at : {std::size_t{0}, std::size_t{30}, blob.size() - 1}) {
    std::string altered = blob;
    altered[at] = static_cast<char>(altered[at] ^ 1);
    EXPECT_FALSE(vyk::platform::unprotect(altered)) << "byte " << at;
  }
  EXPECT_FALSE(vyk::platform::unprotect(blob.substr(0, blob.size() - 1)));
  EXPECT_FALSE(vyk::platform::unprotect(""));
}

}  // namespace
