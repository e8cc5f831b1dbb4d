#pragma once

#include <string>

namespace vyk {

// The type of the empty item that the drag script adds to a drag that carries nothing.
inline constexpr const char* kEmptyDragItemType = "application/x-vyk-drag";

// The script injected into the top frame of the application's own pages so that their HTML drag and
// drop works in the web view: WebKitGTK hands a native drag to drop targets only when it carries some
// item, so a drag that starts with none gets one empty item of a private type (other programs get
// nothing to paste). A capture-phase listener on the window sees every drag before the page does.
std::string drag_item_page_script();

}  // namespace vyk
