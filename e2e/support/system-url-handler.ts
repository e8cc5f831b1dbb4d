// A stand-in for the desktop's default web browser: a small recording program registered as the
// handler of http and https addresses through temporary XDG folders (a .desktop entry under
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
  /** Waits until an address was recorded; resolves with all of them. */
  waitForAddress(timeoutMs?: number): Promise<string[]>;
}

/**
 * Registers the recording program as the default handler of http and https addresses for programs
 * started with these XDG folders. `workDir` holds the program and its record file.
 */
export async function installUrlHandler(xdg: {
  dataHome: string;
  configHome: string;
  workDir: string;
}): Promise<UrlHandlerStandIn> {
  const applications = path.join(xdg.dataHome, 'applications');
  await Promise.all([mkdir(applications, { recursive: true }), mkdir(xdg.configHome, { recursive: true }), mkdir(xdg.workDir, { recursive: true })]);
  const recordFile = path.join(xdg.workDir, 'opened-addresses.txt');
  const program = path.join(xdg.workDir, 'record-address');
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
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;',
      'NoDisplay=true',
      '',
    ].join('\n'),
  );
  await writeFile(
    path.join(xdg.configHome, 'mimeapps.list'),
    [
      '[Default Applications]',
      `x-scheme-handler/http=${urlHandlerDesktopId}`,
      `x-scheme-handler/https=${urlHandlerDesktopId}`,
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
    waitForAddress: async (timeoutMs = 15_000) => {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const found = await addresses();
        if (found.length > 0) return found;
        if (Date.now() > deadline) throw new Error('the default URL handler was not started with any address');
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    },
  };
}
