// Helpers of the Node tests that drive a server binary with the real socket.io-client (this module's
// own tests and the chat service's organisation-event tests).
import { spawn } from 'node:child_process';
import { once } from 'node:events';

// Waits are stretched by this factor in builds that run much slower than a release build (the
// sanitizer build sets it), so that a slow but live server is not taken for a stuck one.
const timeScale = Number(process.env.VYK_TEST_TIME_SCALE) > 0 ? Number(process.env.VYK_TEST_TIME_SCALE) : 1;

// `promise`, or a rejection naming `what` once `ms` milliseconds (times the build's scale) have passed.
export function withTimeout(promise, ms, what) {
  ms *= timeScale;
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms waiting for ${what}`)), ms);
    }),
  ]);
}

// Starts `binary` with `args` and waits for its "listening on http://HOST:PORT" line. `name` names the
// server in errors; its standard error is inherited when `inheritStderr`, else kept for the error of an
// early exit. `stop()` sends SIGTERM (unless it already exited) and answers the exit code.
export async function startListening(binary, args, { name, ms = 10000, inheritStderr = false }) {
  const child = spawn(binary, args, { stdio: ['ignore', 'pipe', inheritStderr ? 'inherit' : 'pipe'] });
  let stderr = '';
  child.stderr?.on('data', (chunk) => (stderr += chunk));
  const exited = once(child, 'exit');
  const url = await withTimeout(
    new Promise((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (chunk) => {
        out += chunk;
        const match = /listening on (http:\/\/\S+)/.exec(out);
        if (match) resolve(match[1]);
      });
      child.on('exit', (code) => reject(new Error(`${name} exited (${code})${stderr ? `: ${stderr}` : ''}`)));
    }),
    ms,
    `${name} to listen`,
  );
  return {
    url,
    port: Number(new URL(url).port),
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      const [code] = await withTimeout(exited, ms, `${name} to stop`);
      return code;
    },
  };
}

// Waits until a socket.io-client socket connects; rejects with its connect_error.
export async function connected(socket, ms = 10000, what = 'connect') {
  await withTimeout(
    new Promise((resolve, reject) => {
      socket.once('connect', resolve);
      socket.once('connect_error', reject);
    }),
    ms,
    what,
  );
  return socket;
}
