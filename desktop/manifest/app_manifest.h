#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/command_authority.h"
#include "manifest/window_definition.h"

namespace vyk {

class AssetTable;

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;     // empty when none
  std::string build_metadata;  // empty when none
  bool operator==(const SemanticVersion&) const = default;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; absent when the text is not such a version.
std::optional<SemanticVersion> parse_semantic_version(const std::string& text);

struct Url {
  std::string scheme, host, path;
  int port = -1;  // -1 when the address names none
  bool operator==(const Url&) const = default;
};

// Parses an absolute address; absent when it is not one.
std::optional<Url> parse_url(const std::string& text);

// A decoded image: 8-bit red, green, blue, alpha per pixel, rows top to bottom.
struct RgbaImage {
  std::vector<std::uint8_t> rgba;
  int width = 0, height = 0;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the native build package's name
};

// The application's complete description, built once at start-up from literal data.
struct AppManifest {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDefinition> windows;
  Url dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::optional<std::string> content_security_policy;  // none: no policy header is sent
  std::map<std::string, nlohmann::json> plugin_config;   // empty: every plugin runs with its defaults
  const AssetTable* assets = nullptr;                    // the embedded asset table (constant data)
  std::optional<RgbaImage> default_window_icon;
  PackageInfo package;
  // The command authority over the permission manifests and the resolved table of the window `main`.
  std::shared_ptr<const CommandAuthority> authority;
};

inline constexpr const char* kProductName = "VYK Rora Zorivad";
inline constexpr const char* kAppVersion = "1.0.0";
inline constexpr const char* kAppIdentifier = "com.empresa.vykchat";

// Builds the manifest; a failure is a FatalError of the calling thread.
AppManifest build_app_manifest(const AssetTable* assets);

// Decodes an image file (PNG) into RGBA; absent with `error` set when it cannot be decoded.
std::optional<RgbaImage> decode_icon(const std::uint8_t* data, std::size_t size, std::string& error);

}  // namespace vyk
