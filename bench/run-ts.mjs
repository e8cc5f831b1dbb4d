// Runs one TypeScript benchmark program (bench/**/*.ts) with Vite's module runner, so that the
// benchmarks share the end-to-end tests' helpers (e2e/support) by import.
//
//   node bench/run-ts.mjs bench/web/render.ts [arguments...]
import path from 'node:path';
import { runnerImport } from 'vite';

const file = process.argv[2];
if (!file) {
  console.error('usage: node bench/run-ts.mjs <program.ts> [arguments...]');
  process.exit(2);
}
try {
  const { module } = await runnerImport(path.resolve(file), { configFile: false, logLevel: 'error' });
  if (typeof module.main !== 'function') throw new Error(`${file} exports no main()`);
  await module.main(process.argv.slice(3));
  process.exit(0);
} catch (error) {
  console.error(error instanceof Error ? (error.stack ?? error.message) : error);
  process.exit(1);
}
