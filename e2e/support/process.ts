// Starting and stopping the helper programs that the end-to-end tests run on loopback ports.
import { spawn, type ChildProcess, type SpawnOptions } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export interface RunningProgram {
  child: ChildProcess;
  /** The address from the program's "listening on ..." line. */
  url: string;
  /** Everything the program wrote so far (standard output and error), for failure messages. */
  output(): string;
  /** Stops the program with SIGTERM (SIGKILL after a grace period); resolves with its exit code. */
  stop(): Promise<number | null>;
}

const listeningLine = /^listening on (http:\/\/\S+)\s*$/m;

// Programs still running when the test process ends (a crash or an interrupted run) are stopped too.
const running = new Set<ChildProcess>();
process.once('exit', () => {
  for (const child of running) child.kill('SIGTERM');
});

/** Starts a program that prints "listening on http://HOST:PORT" once it accepts connections. */
export function startListeningProgram(
  command: string,
  args: string[],
  options: SpawnOptions & { name: string; startTimeoutMs?: number },
): Promise<RunningProgram> {
  const { name, startTimeoutMs = 30_000, ...spawnOptions } = options;
  const child = spawn(command, args, { ...spawnOptions, stdio: ['ignore', 'pipe', 'pipe'] });
  running.add(child);
  child.once('exit', () => running.delete(child));
  let stdout = '';
  let stderr = '';
  const exited = new Promise<number | null>((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve(child.exitCode);
    else child.once('exit', (code) => resolve(code));
  });
  const output = () => `--- ${name} stdout ---\n${stdout}\n--- ${name} stderr ---\n${stderr}`;
  const stop = async (): Promise<number | null> => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
      const code = await exited;
      clearTimeout(timer);
      return code;
    }
    return child.exitCode;
  };

  return new Promise<RunningProgram>((resolve, reject) => {
    const timer = setTimeout(() => {
      void stop();
      reject(new Error(`${name} did not report "listening on" within ${startTimeoutMs} ms\n${output()}`));
    }, startTimeoutMs);
    child.stderr!.on('data', (chunk: Buffer) => {
      stderr += chunk.toString();
    });
    child.stdout!.on('data', (chunk: Buffer) => {
      stdout += chunk.toString();
      const match = listeningLine.exec(stdout);
      if (match) {
        clearTimeout(timer);
        resolve({ child, url: match[1], output, stop });
      }
    });
    child.once('error', (error) => {
      clearTimeout(timer);
      reject(new Error(`${name} could not be started: ${error.message}`));
    });
    void exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`${name} exited with code ${code} before listening\n${output()}`));
    });
  });
}
