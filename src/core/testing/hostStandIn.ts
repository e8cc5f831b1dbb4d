// Module tests only: the stand-in host of the browser tests as an in-page invoke entry
// (window.__vykBridge), rejecting with the host's error string like the real one.
import { HostStandIn } from '../../../e2e/support/hostStandIn';
import type { HostInvokeEntry } from '../nativeBridge';

export class TestHost extends HostStandIn implements HostInvokeEntry {
  invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const reply = this.answer(command, args);
    return reply.ok ? Promise.resolve(reply.value) : Promise.reject(reply.error);
  }
}
