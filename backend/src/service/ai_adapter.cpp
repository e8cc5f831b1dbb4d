/*
 * Stores the adapter's timeout and private-host setting; each send returns a Failed outcome with a
 * fixed detail text.
 */
#include "service/ai_adapter.hpp"

namespace vyk {

AiAdapter::AiAdapter(long timeoutSeconds, bool allowPrivateHosts)
    : timeoutSeconds_(timeoutSeconds), allowPrivateHosts_(allowPrivateHosts) {}

AiOutcome AiAdapter::send(const AiCall&) {
  AiOutcome out;
  out.kind = AiOutcome::Kind::Failed;
  out.detail = "no AI platform client";
  return out;
}

}  // namespace vyk
