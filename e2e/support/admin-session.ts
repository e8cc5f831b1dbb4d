// Opening the client as a logged-in user on one of the administration views, and watching what it sends.
import type { Page, Request } from 'playwright-core';
import type { ClientSession, WebClientHarness } from './browser';
import type { LoginSession } from './service';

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

/** Answers the next browser dialog (confirm or alert) and resolves with its text. */
export function answerNextDialog(page: Page, accept: boolean): Promise<string> {
  return new Promise((resolve) => {
    page.once('dialog', (dialog) => {
      const text = dialog.message();
      void (accept ? dialog.accept() : dialog.dismiss()).then(() => resolve(text));
    });
  });
}
