import { defineConfig } from 'vitest/config';

// Desktop end-to-end tests: the real executable (build/desktop) under Xvfb, driven through
// WebKitWebDriver or started directly. scripts/test.sh builds it first. Files run one at a time: each
// test starts its own X server and program, and they share the machine's cores with the build.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/desktop/**/*.test.ts'],
    testTimeout: 120_000,
    hookTimeout: 120_000,
    pool: 'forks',
    fileParallelism: false,
    maxWorkers: 1,
  },
});
