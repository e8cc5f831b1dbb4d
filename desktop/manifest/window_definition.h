/*
 * Describes an application window and its web view as plain values: a few enumerations and small
 * structs feed the options of WindowDefinition, whose member initialisers give each setting's
 * default, and make_main_window_definition starts from those defaults. Every type compares member
 * by member through a defaulted operator==, so two values compare equal only when every field,
 * every optional and every variant alternative match. In these comparisons an empty optional stays
 * distinct from any set value.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vyk {

// Colour with red, green, blue and alpha channels.
struct Rgba {
  // Alpha defaults to 255, so a default Rgba is opaque black; each channel spans 0 to 255.
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  bool operator==(const Rgba&) const = default;
};

struct LogicalPosition {
  double x = 0, y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

// `preventOverflow`: either on (true) or a margin in logical pixels.
struct OverflowMargin {
  // Both margins start at 0. A default-constructed PreventOverflow holds the bool false rather
  // than a margin, because bool is the variant's first alternative.
  double width = 0, height = 0;
  bool operator==(const OverflowMargin&) const = default;
};
using PreventOverflow = std::variant<bool, OverflowMargin>;

enum class WindowTheme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };

struct WindowEffects {
  // Kept as text, so no enumeration restricts its values.
  std::string effects;
  bool operator==(const WindowEffects&) const = default;
};

struct NewWindowPolicy {
  std::string policy;
  bool operator==(const NewWindowPolicy&) const = default;
};

using Identifier16 = std::array<std::uint8_t, 16>;

// The definition of one application window and its web view, field by field in the order of their
// configuration keys. Sizes and positions are logical pixels.
struct WindowDefinition {
  // make_main_window_definition assigns these same two values again.
  std::string label = "main";                                  // 1
  bool create = true;                                          // 2
  std::string url = "index.html";                              // 3: asset path or address
  std::optional<std::string> user_agent;                       // 4
  bool drag_drop_enabled = true;                               // 5
  bool center = false;                                         // 6
  std::optional<double> x;                                     // 7
  std::optional<double> y;                                     // 8
  // The default 800 by 600 is the minimum size that make_main_window_definition sets, and that
  // function raises the starting size to 1200 by 800.
  double width = 800.0;                                        // 9
  double height = 600.0;                                       // 10
  // Limits are kept apart from width and height, and the struct holds whatever combination it is
  // given.
  std::optional<double> min_width;                             // 11
  std::optional<double> min_height;                            // 12
  std::optional<double> max_width;                             // 13
  std::optional<double> max_height;                            // 14
  // Has three distinct states: empty, holding a bool, or holding a margin; an empty optional
  // differs from one holding false.
  std::optional<PreventOverflow> prevent_overflow;             // 15
  bool resizable = true;                                       // 16
  bool maximizable = true;                                     // 17
  bool minimizable = true;                                     // 18
  bool closable = true;                                        // 19
  // Empty by default; make_main_window_definition fills it with the product name.
  std::string title;                                           // 20
  bool fullscreen = false;                                     // 21
  bool focus = true;                                           // 22
  bool focusable = true;                                       // 23
  bool transparent = false;                                    // 24
  bool maximized = false;                                      // 25
  bool visible = true;                                         // 26
  bool decorations = true;                                     // 27
  bool always_on_bottom = false;                               // 28
  bool always_on_top = false;                                  // 29
  bool visible_on_all_workspaces = false;                      // 30
  bool content_protected = false;                              // 31
  bool skip_taskbar = false;                                   // 32
  std::optional<std::string> window_classname;                 // 33
  bool no_redirection_bitmap = false;                          // 34
  std::optional<WindowTheme> theme;                            // 35: none follows the system
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;      // 36
  std::optional<LogicalPosition> traffic_light_position;       // 37
  bool hidden_title = false;                                   // 38
  bool accept_first_mouse = false;                             // 39
  std::optional<std::string> tabbing_identifier;               // 40
  std::optional<std::string> additional_browser_args;          // 41
  bool shadow = true;                                          // 42
  std::optional<WindowEffects> window_effects;                 // 43
  bool incognito = false;                                      // 44
  std::optional<std::string> parent;                           // 45
  std::optional<std::string> proxy_url;                        // 46
  bool zoom_hotkeys_enabled = false;                           // 47
  bool browser_extensions_enabled = false;                     // 48
  bool browser_accelerator_keys = true;                        // 49
  bool use_https_scheme = false;                               // 50
  // Has three states: empty, true or false; under operator== an empty value differs from false.
  std::optional<bool> devtools;                                // 51
  std::optional<Rgba> background_color;                        // 52
  std::optional<BackgroundThrottling> background_throttling;   // 53
  bool javascript_disabled = false;                            // 54
  bool allow_link_preview = true;                              // 55
  bool disable_input_accessory_view = false;                   // 56
  std::optional<std::string> data_directory;                   // 57
  // Raw 16-byte values, copied and compared byte by byte.
  std::optional<Identifier16> data_store_identifier;           // 58
  std::optional<Identifier16> profile_identifier;              // 59
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;   // 60
  bool limit_navigations_to_app_bound_domains = false;         // 61
  std::optional<std::string> activity_name;                    // 62
  std::optional<std::string> created_by_activity_name;         // 63
  std::optional<std::string> requested_by_scene_identifier;    // 64
  bool general_autofill_enabled = true;                        // 65
  std::optional<NewWindowPolicy> on_new_window;                // 66

  // Compares all 66 members in declaration order, with double members compared by value.
  bool operator==(const WindowDefinition&) const = default;
};

// The application's one window, `main`, titled with the product name.
WindowDefinition make_main_window_definition(const std::string& product_name);

}  // namespace vyk
