// Module tests only: a stand-in for the host's invoke entry (window.__vykBridge) that keeps the token
// in memory, records the commands in order and can be told to fail a command.
import type { HostInvokeEntry } from '../nativeBridge';

export class TestHost implements HostInvokeEntry {
  token: string | null = null;
  version = '1.0.0';
  /** Commands and notes in the order they happened. */
  readonly log: string[] = [];
  readonly failures = new Map<string, string>();
  /** Addresses handed to the system's default handler. */
  readonly opened: string[] = [];

  invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.log.push(command);
    const failure = this.failures.get(command);
    if (failure !== undefined) return Promise.reject(failure);
    switch (command) {
      case 'save_token':
        this.token = String(args.token);
        return Promise.resolve(true);
      case 'get_token':
        return Promise.resolve(this.token);
      case 'clear_token':
        this.token = null;
        return Promise.resolve(true);
      case 'plugin:app|version':
        return Promise.resolve(this.version);
      case 'plugin:shell|open':
        this.opened.push(String(args.path));
        return Promise.resolve(null);
      default:
        return Promise.reject(`Command ${command} not found`);
    }
  }

  reset(): void {
    this.token = null;
    this.version = '1.0.0';
    this.log.length = 0;
    this.opened.length = 0;
    this.failures.clear();
  }
}
