// The shell-open plugin: its open rule, its answers, and the desktop's default handler behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "framework/shell_plugin.h"
#include "platform/linux/default_handler.h"

namespace vyk {
namespace {

namespace fs = std::filesystem;

const std::string kRefusal =
    "Scoped command argument at position 0 was found, but failed regex validation "
    "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+";

TEST(OpenRule, AcceptsExactlyTheAddressesOfTheDefaultPattern) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://example.com/release/1.2.0", true},
      {"http://example.com", true},
      {"https://ab", true},     // two characters after the slashes
      {"https://a", false},     // only one
      {"https://a.", true},     // anything but a line feed may follow
      {"https://a/", true},
      {"https://a ", true},
      {"https://_x", true},     // connector punctuation is a word character
      {"https://-x", false},
      {"https://.x", false},
      {"https:/x.y", false},
      {"//example.com/x", false},  // scheme-relative
      {"HTTPS://example.com", false},
      {"Https://example.com", false},
      {"mailTo:ab", false},
      {"TEL:123", false},
      {" https://example.com", false},
      {"\thttps://example.com", false},
      {"xhttps://example.com", false},
      {"tel:+5511999999999", false},
      {"tel:5511999999999", true},
      {"tel:1", false},
      {"mailto:?subject=oi", false},
      {"mailto:suporte@example.com", true},
      {"file:///etc/passwd", false},
      {"ftp://example.com/file", false},
      {"javascript:alert(1)", false},
      {"", false},
      {"https://\xC3\xA9xample.com", true},            // é
      {"https://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84", true},  // Cyrillic
      {"mailto:\xC3\xA9" "a", true},
      {"https://\xC3\xA9", false},                     // a single (non-ASCII) character
      {"https://\xCC\x81x", true},                     // a combining mark
      {"https://\xE2\x80\x8Dx", true},                 // zero width joiner
      {"https://\xD9\xA3x", true},                     // Arabic-Indic digit three
      {"https://a\nb", false},                         // line feed as the second character
      {"https://ab\ncd", true},                        // a later line feed is not examined
      {"https://a\rb", true},                          // carriage return
      {"https://a\xC2\x85" "b", true},                 // U+0085
      {"https://a\xE2\x80\xA8" "b", true},             // U+2028
      {"https://a\xE2\x80\xA9", true},                 // U+2029
  };
  const OpenRule rule;
  EXPECT_EQ(rule.pattern().size(), 42u);
  for (const auto& [address, accepted] : cases) {
    EXPECT_EQ(rule.accepts(address), accepted) << address;
  }
  EXPECT_THROW(OpenRule("(unclosed"), std::invalid_argument);
}

struct Opened {
  std::string address;
  std::optional<std::string> program;
};

TEST(ShellPlugin, OpenAnswersNullOrTheRefusalTexts) {
  std::vector<Opened> opened;
  std::optional<std::string> failure;
  ShellPlugin shell([&](const std::string& address, const std::optional<std::string>& program) {
    opened.push_back({address, program});
    return failure;
  });
  EXPECT_EQ(shell.name(), "shell");

  CommandAnswer a = shell.handle("open", {{"path", "https://example.com/x"}});
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());

  a = shell.handle("open", {{"path", "mailto:a@b.c"}, {"with", "xdg-open"}});
  EXPECT_TRUE(a.ok);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1].program, "xdg-open");
  EXPECT_FALSE(opened[0].program.has_value());

  // The page cannot start a program of its choosing: only the known openers, by name.
  for (const char* program : {"thunderbird", "sh", "/bin/sh", "./xdg-open", "/usr/bin/xdg-open", "Firefox", ""}) {
    a = shell.handle("open", {{"path", "https://example.com/x"}, {"with", program}});
    EXPECT_FALSE(a.ok) << program;
    EXPECT_EQ(a.value, "invalid args `with` for command `open`: unknown program " + std::string(program));
  }
  EXPECT_EQ(opened.size(), 2u);

  // A NUL would cut the address short on its way to the opener ("https://a" is refused on its own).
  using namespace std::string_literals;
  for (const std::string& refused : {"file:///etc/passwd"s, "https://a"s, "//example.com"s, "HTTP://x.y"s,
                                     "https://a\0x"s, "https://example.com/\0"s}) {
    a = shell.handle("open", {{"path", refused}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, kRefusal) << refused;
  }
  EXPECT_EQ(opened.size(), 2u);  // nothing refused was opened

  failure = "No application is registered as handling this file";
  a = shell.handle("open", {{"path", "https://example.com"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Scoped shell IO error: No application is registered as handling this file");

  a = shell.handle("open", nlohmann::json::object());
  EXPECT_EQ(a.value, "command open missing required key path");
  a = shell.handle("open", {{"path", 7}});
  EXPECT_EQ(a.value, "invalid args `path` for command `open`: [json.exception.type_error.302] type must be string, but is number");
  a = shell.handle("open", {{"path", "https://example.com"}, {"with", 3}});
  EXPECT_EQ(a.value, "invalid args `with` for command `open`: [json.exception.type_error.302] type must be string, but is number");
  EXPECT_EQ(opened.size(), 3u);

  for (const char* other : {"execute", "spawn", "kill", "stdin_write"}) {
    a = shell.handle(other, {{"program", "sh"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "Command " + std::string(other) + " not found");
  }
}

// A stand-in default handler: a program that records the address it was given.
class StandInHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vyk-shell-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "data" / "applications");
    fs::create_directories(root_ / "config");
    record_ = root_ / "opened.txt";
    recorder_ = root_ / "record-address";
    std::ofstream(recorder_) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record_.string() << "'\n";
    fs::permissions(recorder_, fs::perms::owner_all);
    std::ofstream(root_ / "data" / "applications" / "vyk-standin-handler.desktop")
        << "[Desktop Entry]\nType=Application\nName=Stand-in handler\nNoDisplay=true\n"
        << "Exec=" << recorder_.string() << " %u\n"
        << "MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;\n";
    std::ofstream(root_ / "config" / "mimeapps.list")
        << "[Default Applications]\n"
        << "x-scheme-handler/https=vyk-standin-handler.desktop\n"
        << "x-scheme-handler/http=vyk-standin-handler.desktop\n"
        << "x-scheme-handler/mailto=vyk-standin-handler.desktop\n";
    // GIO reads these on its first use in this process.
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The lines recorded once `count` of them have arrived (bounded wait).
  std::vector<std::string> recorded(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::vector<std::string> lines;
    do {
      lines.clear();
      std::ifstream in(record_);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return lines;
  }

  fs::path root_, record_, recorder_;
};

TEST_F(StandInHandler, AcceptedAddressReachesTheDefaultHandler) {
  ShellPlugin shell;  // the system's opener
  const CommandAnswer a = shell.handle("open", {{"path", "https://example.com/release?v=1.2.0&x=y"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(recorded(1), std::vector<std::string>{"https://example.com/release?v=1.2.0&x=y"});
}

TEST_F(StandInHandler, NamedProgramGetsTheAddressAsOneArgumentWithoutAShell) {
  // A stand-in "firefox" first on the search path records what it is given.
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  fs::copy_file(recorder_, bin / "firefox");
  const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
  const fs::path marker = root_ / "marker";
  const std::string address = "https://example.com/a b;touch " + marker.string() + ";$(id)";
  ShellPlugin shell;
  const CommandAnswer a = shell.handle("open", {{"path", address}, {"with", "firefox"}});
  EXPECT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(recorded(1), std::vector<std::string>{address});
  EXPECT_FALSE(fs::exists(marker));

  // A known opener that is not installed: the system's description of the failure.
  ::setenv("PATH", bin.string().c_str(), 1);
  const CommandAnswer missing = shell.handle("open", {{"path", "https://example.com"}, {"with", "chromium"}});
  ::setenv("PATH", saved_path.c_str(), 1);
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.value.get<std::string>().starts_with("Scoped shell IO error: ")) << missing.value;
}

TEST_F(StandInHandler, SchemeWithoutAHandlerReportsTheSystemsDescription) {
  const auto failure = platform::open_with_default_handler("vyk-unhandled-scheme:abc");
  ASSERT_TRUE(failure.has_value());
  EXPECT_FALSE(failure->empty());
  EXPECT_TRUE(recorded(0).empty());
}

}  // namespace
}  // namespace vyk
