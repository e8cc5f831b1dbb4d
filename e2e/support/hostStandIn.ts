// A stand-in for the desktop host's side of the command bridge, for tests that run the page without the
// host: it keeps the token like the host's token file, answers the version query, records the
// addresses handed to the system's default handler, and can be told to fail a command.

export interface HostCall {
  command: string;
  args: Record<string, unknown>;
}

/**
 * The test's side of the stand-in host: it answers the token commands from `token`, the version query
 * with `version`, and records the addresses handed to the system's default handler.
 */
export class HostStandIn {
  token: string | null = null;
  version = '1.0.0';
  readonly calls: HostCall[] = [];
  readonly opened: string[] = [];
  /** Commands that currently fail, with the error string they reject with. */
  readonly failures = new Map<string, string>();

  answer(command: string, args: Record<string, unknown>): { ok: true; value: unknown } | { ok: false; error: string } {
    this.calls.push({ command, args });
    const failure = this.failures.get(command);
    if (failure !== undefined) return { ok: false, error: failure };
    switch (command) {
      case 'save_token':
        if (typeof args.token !== 'string') return { ok: false, error: 'invalid args `token` for command `save_token`' };
        this.token = args.token;
        return { ok: true, value: true };
      case 'get_token':
        return { ok: true, value: this.token };
      case 'clear_token':
        this.token = null;
        return { ok: true, value: true };
      case 'plugin:app|version':
        return { ok: true, value: this.version };
      case 'plugin:shell|open': {
        const address = String(args.path ?? '');
        if (!/^(mailto:|tel:|https?:\/\/)\w.+/.test(address)) {
          return { ok: false, error: `Scoped command argument at position 0 was found, but failed regex validation` };
        }
        this.opened.push(address);
        return { ok: true, value: null };
      }
      default:
        return { ok: false, error: `Command ${command} not found` };
    }
  }

  commands(): string[] {
    return this.calls.map((call) => call.command);
  }

  reset(): void {
    this.token = null;
    this.version = '1.0.0';
    this.calls.length = 0;
    this.opened.length = 0;
    this.failures.clear();
  }
}
