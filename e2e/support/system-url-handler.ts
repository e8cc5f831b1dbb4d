// A stand-in for the desktop's default handlers: a small recording program registered as the handler
// of http, https and mailto addresses through temporary XDG folders (a .desktop entry under
// $XDG_DATA_HOME/applications and the defaults in $XDG_CONFIG_HOME/mimeapps.list). Every address the
// desktop opens with its default handler is appended, one a line, to a record file.
import { chmod, mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';

export const urlHandlerDesktopId = 'vyk-e2e-url-handler.desktop';

export interface UrlHandlerStandIn {
  /** The file the recording program appends to. */
  recordFile: string;
  /** The addresses opened so far, oldest first. */
  addresses(): Promise<string[]>;
  /** Waits until at least `count` addresses were recorded; resolves with all of them. */
  waitForAddresses(count?: number, timeoutMs?: number): Promise<string[]>;
}

const schemes = ['http', 'https', 'mailto'];

/**
 * Registers the recording program as the default handler of http, https and mailto addresses for
 * programs started with these XDG folders ($XDG_DATA_HOME, $XDG_CONFIG_HOME); the program and its
 * record file go to the folder "url-handler" under `root`.
 */
export async function installUrlHandler(home: {
  dataHome: string;
  configHome: string;
  root: string;
}): Promise<UrlHandlerStandIn> {
  const applications = path.join(home.dataHome, 'applications');
  const workDir = path.join(home.root, 'url-handler');
  await Promise.all([
    mkdir(applications, { recursive: true }),
    mkdir(home.configHome, { recursive: true }),
    mkdir(workDir, { recursive: true }),
  ]);
  const recordFile = path.join(workDir, 'opened-addresses.txt');
  const program = path.join(workDir, 'record-address');
  // Paths with characters that a shell or a desktop entry would read specially are refused outright.
  for (const file of [recordFile, program]) {
    if (!/^[A-Za-z0-9/._-]+$/.test(file)) throw new Error(`unsuitable path for the URL handler stand-in: ${file}`);
  }
  await writeFile(program, `#!/bin/sh\nfor address in "$@"; do printf '%s\\n' "$address" >> ${recordFile}; done\n`);
  await chmod(program, 0o755);
  await writeFile(
    path.join(applications, urlHandlerDesktopId),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=Address recorder (tests)',
      `Exec=${program} %u`,
      `MimeType=${schemes.map((scheme) => `x-scheme-handler/${scheme};`).join('')}`,
      'NoDisplay=true',
      '',
    ].join('\n'),
  );
  await writeFile(
    path.join(home.configHome, 'mimeapps.list'),
    [
      '[Default Applications]',
      ...schemes.map((scheme) => `x-scheme-handler/${scheme}=${urlHandlerDesktopId}`),
      '',
    ].join('\n'),
  );

  const addresses = async (): Promise<string[]> => {
    try {
      return (await readFile(recordFile, 'utf8')).split('\n').filter((line) => line !== '');
    } catch {
      return [];
    }
  };
  return {
    recordFile,
    addresses,
    waitForAddresses: async (count = 1, timeoutMs = 15_000) => {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const found = await addresses();
        if (found.length >= count) return found;
        if (Date.now() > deadline) {
          throw new Error(`the default URL handler recorded ${found.length} of ${count} addresses: ${JSON.stringify(found)}`);
        }
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    },
  };
}
