// The stand-in AI platform (backend/tools/ai-standin/server.mjs) on a free loopback port.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { repoRoot, startListeningProgram, type RunningProgram } from './process';

export const standinScript = path.join(repoRoot, 'backend/tools/ai-standin/server.mjs');

export interface StandinRequest {
  path: string;
  headers: Record<string, string>;
  body: any;
}

export interface Standin {
  url: string;
  apiKey: string;
  program: RunningProgram;
  /** The platform calls received so far, newest last. */
  requests(): Promise<StandinRequest[]>;
  /** Answer the next platform calls with this status; null returns to normal answers. */
  fail(status: number | null): Promise<void>;
  delay(ms: number): Promise<void>;
  /** Has the stand-in post a webhook to the service; resolves with the service's answer. */
  webhook(serviceUrl: string, organizationKey: string, payload: unknown): Promise<{ status: number; body: any }>;
  stop(): Promise<void>;
}

export async function startStandin(options: { apiKey?: string } = {}): Promise<Standin> {
  if (!existsSync(standinScript)) throw new Error(`${standinScript} is missing`);
  const apiKey = options.apiKey ?? 'standin-key';
  const program = await startListeningProgram(
    process.execPath,
    [standinScript, '--port', '0', '--api-key', apiKey],
    { name: 'AI stand-in' },
  );
  const url = program.url.replace(/\/+$/, '');
  const control = async (method: string, pathname: string, body?: unknown) => {
    const reply = await fetch(url + pathname, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await reply.text();
    if (!reply.ok) throw new Error(`stand-in ${pathname} answered ${reply.status}: ${text}`);
    return text === '' ? null : JSON.parse(text);
  };
  return {
    url,
    apiKey,
    program,
    requests: () => control('GET', '/control/requests'),
    fail: async (status) => void (await control('POST', '/control/fail', { status })),
    delay: async (ms) => void (await control('POST', '/control/delay', { ms })),
    webhook: (serviceUrl, organizationKey, payload) =>
      control('POST', '/control/webhook', { serviceUrl, organizationKey, payload }),
    stop: async () => void (await program.stop()),
  };
}
