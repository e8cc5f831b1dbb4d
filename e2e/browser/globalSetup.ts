// Checks that what the browser tests run against has been built; builds nothing itself.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { chromiumPath, distDir } from '../support/browser';
import { serviceBinary } from '../support/service';

export default function checkBuilt(): void {
  const missing: string[] = [];
  if (!existsSync(path.join(distDir, 'index.html'))) missing.push(`${distDir}/index.html (run: npm run build)`);
  if (!existsSync(serviceBinary)) {
    missing.push(`${serviceBinary} (run: cmake -S backend -B build/backend -G Ninja && cmake --build build/backend)`);
  }
  if (!existsSync(chromiumPath)) missing.push(`${chromiumPath} (Debian package chromium)`);
  if (missing.length > 0) {
    throw new Error(`The browser tests need what is not built or installed:\n  ${missing.join('\n  ')}`);
  }
}
