/*
 * Builds the drag script from a raw JavaScript template by filling its two placeholders: the asset
 * scheme, so the script acts only in top-level pages served from it, and the empty item's type.
 */
#include "framework/drag_item.h"

#include <nlohmann/json.hpp>

#include "framework/bridge.h"

namespace vyk {

std::string drag_item_page_script() {
  std::string script = R"JS((function () {
  'use strict';
  if (window.location.protocol !== '@SCHEME@:' || window.top !== window) return;
  window.addEventListener('dragstart', function (event) {
    var transfer = event.dataTransfer;
    if (!transfer) return;
    var held = transfer.items ? transfer.items.length : transfer.types.length;
    if (held !== 0) return;
    try { transfer.setData(@TYPE@, ''); } catch (error) { /* a drag that takes no data */ }
  }, true);
})();
)JS";
  auto replace = [&script](std::string_view token, const std::string& value) {
    const auto at = script.find(token);
    if (at != std::string::npos) script.replace(at, token.size(), value);
  };
  replace("@SCHEME@", kAssetScheme);
  // The type goes in as a JSON string literal, quotes and escapes included, so it reads as valid
  // JavaScript.
  replace("@TYPE@", nlohmann::json(kEmptyDragItemType).dump());
  return script;
}

}  // namespace vyk
