#pragma once
#include "http/router.hpp"
#include "service/context.hpp"

namespace vyk {

// Published client releases, the release file upload and its downloads.
void addReleaseRoutes(Router& router, ServiceContext& ctx);

}  // namespace vyk
