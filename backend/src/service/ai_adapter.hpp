#pragma once
#include "service/context.hpp"

namespace vyk {

// The AI platform adapter of the service: one HTTP call per message (contract in the README).
class AiAdapter final : public AiPlatform {
 public:
  AiAdapter(long timeoutSeconds, bool allowPrivateHosts);
  AiOutcome send(const AiCall& call) override;

 private:
  long timeoutSeconds_;
  bool allowPrivateHosts_;
};

}  // namespace vyk
