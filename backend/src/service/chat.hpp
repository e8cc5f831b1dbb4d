#pragma once
#include "http/router.hpp"
#include "service/context.hpp"

namespace vyk {

// Conversations, messages, the AI platform round trip and the platform's webhook.
void addChatRoutes(Router& router, ServiceContext& ctx);

}  // namespace vyk
