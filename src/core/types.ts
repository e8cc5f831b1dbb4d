// Records shared by the root screen and the administration panels.

/** A published client release, as GET /settings/latest-version answers it. */
export interface ReleaseInfo {
  version: string;
  downloadUrl: string;
  notes: string;
  mandatory: boolean;
}

/** The view the navigation rail selects. */
export type MainView = 'chat' | 'admin' | 'superadmin';
