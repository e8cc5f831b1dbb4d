#include "platform/linux/engine_features.h"

#include <webkit2/webkit2.h>

#include <string_view>

namespace vyk::platform {
namespace {

struct FeatureSetting {
  std::string_view identifier;
  bool enabled;
};

// Overflow areas (the page's lists) scroll on the page's own thread, in the same rendering update as
// their scroll event: a list that draws only the rows in its window draws the rows for the new scroll
// position before that position is painted. Scrolled off the page's thread, the engine paints the new
// position first and shows blank bands until the page has drawn the rows there.
constexpr FeatureSetting kFeatures[] = {
    {"AsyncOverflowScrolling", false},
};

}  // namespace

void set_engine_features(WebKitSettings* settings) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    const char* identifier = webkit_feature_get_identifier(feature);
    for (const FeatureSetting& wanted : kFeatures)
      if (identifier != nullptr && wanted.identifier == identifier)
        webkit_settings_set_feature_enabled(settings, feature, wanted.enabled);
  }
  webkit_feature_list_unref(all);
}

}  // namespace vyk::platform
