import { defineConfig } from 'vitest/config';

// Browser tests: chromium against the production build (dist/) and the real chat service, both
// started by the tests on loopback ports. scripts/test.sh builds dist/ and the service first.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/browser/**/*.test.ts'],
    globalSetup: ['e2e/browser/globalSetup.ts'],
    testTimeout: 60_000,
    hookTimeout: 90_000,
    pool: 'forks',
    maxWorkers: 3,
    fileParallelism: true,
  },
});
