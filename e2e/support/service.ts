// The real chat service on a free loopback port with a temporary data folder, and small REST helpers
// for preparing data the way a client would.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import type { SignUpRequest } from '../../src/core/LoginScreen';
import { repoRoot, startListeningProgram, type RunningProgram } from './process';

export const serviceBinary = path.join(repoRoot, 'build/backend/vyk-chat-service');

export interface SuperadminAccount {
  email: string;
  name: string;
  organization: string;
  password: string;
}

export interface StartChatServiceOptions {
  /** The service executable; default the one this checkout builds (benchmarks pass another commit's). */
  binary?: string;
  /** Further command-line settings for "serve". */
  args?: string[];
  /** Further environment variables. */
  env?: Record<string, string>;
  /** Lets the service reach AI platforms on loopback (the stand-in). Default true. */
  allowPrivateAiHosts?: boolean;
  /** Created in the store before the service starts. */
  superadmin?: SuperadminAccount;
  /** A data folder to serve (e.g. a copy of another service's); kept at stop. Default a new one. */
  dataDir?: string;
}

export interface ChatService {
  /** Base address, e.g. http://127.0.0.1:41234 (no trailing slash). */
  url: string;
  dataDir: string;
  program: RunningProgram;
  createSuperadmin(account: SuperadminAccount): Promise<string>;
  /** Stops the service and removes its data folder (unless it was given). */
  stop(): Promise<void>;
}

/** Runs "vyk-chat-service create-superadmin" on a data folder; resolves with what it printed. */
export function createSuperadmin(
  dataDir: string,
  account: SuperadminAccount,
  binary: string = serviceBinary,
): Promise<string> {
  return new Promise((resolve, reject) => {
    const child = spawn(
      binary,
      ['create-superadmin', '--data-dir', dataDir, '--email', account.email, '--name', account.name,
        '--organization', account.organization],
      { stdio: ['pipe', 'pipe', 'pipe'] },
    );
    let output = '';
    child.stdout.on('data', (chunk: Buffer) => (output += chunk.toString()));
    child.stderr.on('data', (chunk: Buffer) => (output += chunk.toString()));
    child.once('error', reject);
    child.once('exit', (code) => {
      if (code === 0) resolve(output);
      else reject(new Error(`create-superadmin exited with code ${code}: ${output}`));
    });
    child.stdin.end(account.password + '\n');
  });
}

export async function startChatService(options: StartChatServiceOptions = {}): Promise<ChatService> {
  const binary = options.binary ?? serviceBinary;
  if (!existsSync(binary)) {
    throw new Error(`${binary} is missing: build the chat service first (scripts/build.sh)`);
  }
  const ownDataDir = options.dataDir === undefined;
  const dataDir = options.dataDir ?? (await mkdtemp(path.join(os.tmpdir(), 'vyk-e2e-service-')));
  const removeOwnDataDir = () => (ownDataDir ? rm(dataDir, { recursive: true, force: true }) : Promise.resolve());
  try {
    if (options.superadmin) await createSuperadmin(dataDir, options.superadmin, binary);
    const args = ['serve', '--host', '127.0.0.1', '--port', '0', '--data-dir', dataDir];
    if (options.allowPrivateAiHosts ?? true) args.push('--allow-private-ai-hosts');
    args.push(...(options.args ?? []));
    const program = await startListeningProgram(binary, args, {
      name: 'chat service',
      env: { ...process.env, ...options.env },
    });
    return {
      url: program.url.replace(/\/+$/, ''),
      dataDir,
      program,
      createSuperadmin: (account) => createSuperadmin(dataDir, account, binary),
      stop: async () => {
        await program.stop();
        await removeOwnDataDir();
      },
    };
  } catch (error) {
    await removeOwnDataDir();
    throw error;
  }
}

export interface ApiReply<T = any> {
  status: number;
  body: T;
}

/** One JSON call to the service, like the client makes it (no cookies, bearer token when given). */
export async function apiRequest<T = any>(
  baseUrl: string,
  method: string,
  pathname: string,
  options: { token?: string; body?: unknown } = {},
): Promise<ApiReply<T>> {
  const headers: Record<string, string> = { Accept: 'application/json' };
  if (options.token) headers.Authorization = `Bearer ${options.token}`;
  if (options.body !== undefined) headers['Content-Type'] = 'application/json';
  const reply = await fetch(baseUrl.replace(/\/+$/, '') + '/' + pathname.replace(/^\/+/, ''), {
    method,
    headers,
    body: options.body === undefined ? undefined : JSON.stringify(options.body),
  });
  const text = await reply.text();
  let body: any = text;
  try {
    body = text === '' ? null : JSON.parse(text);
  } catch {
    // Not JSON: keep the text.
  }
  return { status: reply.status, body };
}

let uniqueCounter = 0;
/** A short text unique within this test run, for e-mail addresses and names. */
export function uniqueSuffix(): string {
  uniqueCounter += 1;
  return `${process.pid.toString(36)}${Date.now().toString(36)}${uniqueCounter}`;
}

export interface LoginSession {
  accessToken: string;
  user: { id: string; name: string; email: string; role: string; organizationId: string; [k: string]: unknown };
}

/** A fresh organisation's sign-up data with unique names. */
export function newOrganization(overrides: Partial<SignUpRequest> = {}): SignUpRequest {
  const suffix = uniqueSuffix();
  return {
    organizationName: `Empresa ${suffix}`,
    cpfCnpj: `12.345.678/0001-${suffix.slice(-6).toUpperCase()}`,
    adminName: `Admin ${suffix}`,
    adminEmail: `admin-${suffix}@empresa.example`,
    adminPassword: 'senha-segura-123',
    phone: '',
    ...overrides,
  };
}

/** POST /organizations/register; throws unless the service accepts it. */
export async function registerOrganization(baseUrl: string, request: SignUpRequest): Promise<ApiReply> {
  const reply = await apiRequest(baseUrl, 'POST', '/organizations/register', { body: request });
  if (reply.status < 200 || reply.status > 299) {
    throw new Error(`register failed: ${reply.status} ${JSON.stringify(reply.body)}`);
  }
  return reply;
}

/** POST /auth/login; throws unless the service accepts the credentials. */
export async function loginViaApi(baseUrl: string, email: string, password: string): Promise<LoginSession> {
  const reply = await apiRequest<LoginSession>(baseUrl, 'POST', '/auth/login', { body: { email, password } });
  if (reply.status < 200 || reply.status > 299) {
    throw new Error(`login failed: ${reply.status} ${JSON.stringify(reply.body)}`);
  }
  return reply.body;
}

/** Registers a new organisation and logs its administrator in. */
export async function registerAndLogin(
  baseUrl: string,
  overrides: Partial<SignUpRequest> = {},
): Promise<{ organization: SignUpRequest; session: LoginSession }> {
  const organization = newOrganization(overrides);
  await registerOrganization(baseUrl, organization);
  const session = await loginViaApi(baseUrl, organization.adminEmail, organization.adminPassword);
  return { organization, session };
}
