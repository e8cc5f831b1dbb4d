// Opening the client as a logged-in user on one of the administration views, and watching what it sends.
import type { Dialog, Page, Request } from 'playwright-core';
import type { ClientSession, WebClientHarness } from './browser';
import type { LoginSession } from './service';

/** Test timeout of the administration tests: logins and password changes hash on the service, which is slow on a busy machine. */
export const adminTestTimeout = 120_000;

/** The navigation rail's button for each administration view, by role. */
function railButtonName(role: string, view: 'admin' | 'superadmin'): string {
  if (view === 'superadmin') return 'Painel Superadmin (SA)';
  return role === 'SUPERADMIN' ? 'Configurações Globais' : 'Administração da Empresa';
}

/** Opens the client already logged in against `serviceUrl` and switches the main column to `view`. */
export async function openAdminView(
  web: WebClientHarness,
  serviceUrl: string,
  session: LoginSession,
  view: 'admin' | 'superadmin',
): Promise<ClientSession> {
  const client = await web.open({ backendUrl: serviceUrl, session });
  await client.page.getByRole('button', { name: railButtonName(session.user.role, view), exact: true }).click();
  return client;
}

/** Records the page's requests with this method whose path starts with `pathPrefix`. */
export function watchRequests(page: Page, method: string, pathPrefix: string): Request[] {
  const seen: Request[] = [];
  page.on('request', (request) => {
    if (request.method() === method && new URL(request.url()).pathname.startsWith(pathPrefix)) seen.push(request);
  });
  return seen;
}

/** Answers the next browser dialogs (confirm or alert) in turn; resolves with their texts. */
export function answerDialogs(page: Page, ...answers: boolean[]): Promise<string[]> {
  return new Promise((resolve) => {
    const texts: string[] = [];
    const onDialog = (dialog: Dialog) => {
      const accept = answers[texts.length];
      texts.push(dialog.message());
      if (texts.length === answers.length) page.off('dialog', onDialog);
      void (accept ? dialog.accept() : dialog.dismiss()).then(() => {
        if (texts.length === answers.length) resolve(texts);
      });
    };
    page.on('dialog', onDialog);
  });
}
