/*
 * Assembles the AppManifest from literal data, with helpers that validate the version, parse the
 * development address through GLib and decode the icon embedded at build time through gdk-pixbuf.
 * A malformed version or address ends the calling thread through fatal; an icon that cannot be
 * decoded only leaves default_window_icon empty. The command authority is built last from the
 * command permissions.
 */
#include "manifest/app_manifest.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <charconv>
#include <cstdio>

#include "framework/fatal.h"
#include "manifest/command_permissions.h"

// The application icon, embedded into the executable at build time.
#ifndef VYK_ICON_PATH
#error "VYK_ICON_PATH must name resources/icon.png"
#endif
// The assembler pulls the icon file's bytes into read-only data between two global labels; the
// distance between the labels is the icon's size in bytes.
__asm__(".section .rodata\n"
        ".balign 16\n"
        ".global vyk_app_icon_png\n"
        "vyk_app_icon_png:\n"
        ".incbin \"" VYK_ICON_PATH "\"\n"
        ".global vyk_app_icon_png_end\n"
        "vyk_app_icon_png_end:\n"
        ".previous\n");
extern "C" const std::uint8_t vyk_app_icon_png[];
extern "C" const std::uint8_t vyk_app_icon_png_end[];

namespace vyk {
namespace {

// Refuses empty text and leading zeros, so "0" passes but "01" does not; from_chars must consume
// every character, so "1a" and "-1" fail, and a value past the 64-bit range fails with an error
// code.
bool parse_number(const std::string& text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Checks dot-separated identifiers, each a non-empty run of ASCII letters, digits and hyphens:
// "rc.1" passes, while "rc..1", ".rc" and "rc." fail on an empty part.
bool valid_identifiers(const std::string& text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!(g_ascii_isalnum(c) || c == '-')) return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(const std::string& text) {
  SemanticVersion version;
  std::string core = text;
  // Build metadata is split off first, at the first '+', so a '-' inside it is not read as a
  // pre-release; "1.2.3-rc.1+b-7" gives build "b-7", pre-release "rc.1" and core "1.2.3".
  if (const auto plus = core.find('+'); plus != std::string::npos) {
    version.build_metadata = core.substr(plus + 1);
    if (!valid_identifiers(version.build_metadata)) return std::nullopt;
    core.resize(plus);
  }
  if (const auto dash = core.find('-'); dash != std::string::npos) {
    version.pre_release = core.substr(dash + 1);
    if (!valid_identifiers(version.pre_release)) return std::nullopt;
    core.resize(dash);
  }
  const auto first = core.find('.');
  const auto second = first == std::string::npos ? std::string::npos : core.find('.', first + 1);
  if (second == std::string::npos || core.find('.', second + 1) != std::string::npos) return std::nullopt;
  if (!parse_number(core.substr(0, first), version.major) ||
      !parse_number(core.substr(first + 1, second - first - 1), version.minor) ||
      !parse_number(core.substr(second + 1), version.patch))
    return std::nullopt;
  return version;
}

std::optional<Url> parse_url(const std::string& text) {
  GError* error = nullptr;
  // A relative reference makes g_uri_parse fail, so only absolute addresses give a value.
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
  if (uri == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  Url url;
  url.scheme = g_uri_get_scheme(uri);
  url.host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  url.path = g_uri_get_path(uri);
  url.port = g_uri_get_port(uri);
  g_uri_unref(uri);
  return url;
}

std::optional<RgbaImage> decode_icon(const std::uint8_t* data, std::size_t size, std::string& error) {
  GError* failure = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // Both the write and the close must succeed before the pixbuf is read; closing is what tells the
  // loader the data is complete.
  const bool written = gdk_pixbuf_loader_write(loader, data, size, &failure) &&
                       gdk_pixbuf_loader_close(loader, &failure);
  GdkPixbuf* pixbuf = written ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf == nullptr) {
    error = failure != nullptr ? failure->message : "no image in the data";
    // After a failed write the loader is still open, so it is closed here with its error discarded
    // before being released.
    if (!written) gdk_pixbuf_loader_close(loader, nullptr);
    g_clear_error(&failure);
    g_object_unref(loader);
    return std::nullopt;
  }
  // An image without alpha gets an opaque alpha channel added, so each pixel is 4 bytes; either
  // branch leaves a reference that the unref below drops.
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                     : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  RgbaImage image;
  image.width = gdk_pixbuf_get_width(rgba);
  image.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  image.rgba.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
  // Rows are copied without their padding, because the rowstride can exceed width * 4; a
  // 3-pixel-wide image contributes 12 bytes per row whatever its stride.
  for (int row = 0; row < image.height; ++row)
    image.rgba.insert(image.rgba.end(), pixels + row * stride, pixels + row * stride + image.width * 4);
  g_object_unref(rgba);
  g_object_unref(loader);
  return image;
}

AppManifest build_app_manifest(const AssetTable* assets) {
  AppManifest manifest;
  manifest.product_name = kProductName;
  manifest.version = kAppVersion;
  manifest.identifier = kAppIdentifier;

  manifest.windows.push_back(make_main_window_definition(manifest.product_name));

  // The address is a literal, so a failure here can only come from the constant itself.
  auto dev_url = parse_url("http://localhost:5173/");
  if (!dev_url) fatal("the development server address is not a valid URL");
  manifest.dev_url = *dev_url;

  manifest.frontend_dist = "../dist";
  manifest.bundle_icons = {"../resources/icon.png", "../resources/icon.ico"};

  manifest.assets = assets;

  std::string icon_error;
  manifest.default_window_icon = decode_icon(
      vyk_app_icon_png, static_cast<std::size_t>(vyk_app_icon_png_end - vyk_app_icon_png), icon_error);
  // Without an icon the windows show the desktop's default one; start-up goes on.

  manifest.package.name = manifest.product_name;
  // The version constant "1.0.0" parses as 1, 0, 0 with empty pre-release and build metadata.
  auto version = parse_semantic_version(manifest.version);
  if (!version) fatal("the application version is not a semantic version: " + manifest.version);
  manifest.package.version = *version;
  manifest.package.authors = "VYK";
  manifest.package.description = "Cliente Desktop Rora Zorivad Davrilon";
  manifest.package.crate_name = "vyk-rora-zorivad";

  // Held behind a shared pointer to const, so copies of the manifest share one authority and none
  // of them can change it.
  manifest.authority = std::make_shared<const CommandAuthority>(build_command_permissions());
  return manifest;
}

}  // namespace vyk
