import { useEffect, useState } from 'react';
import { ArrowRight, Download, X } from 'lucide-react';
import { apiClient } from './apiClient';
import { defaultAppVersion } from './nativeBridge';
import type { ReleaseInfo } from './types';

/** The version this client runs: the host's answer, or the built-in one when the host gave none. */
export function runningAppVersion(): string {
  return window.electronAPI?.version || defaultAppVersion;
}

/**
 * The published release when it differs from the running version (exact string comparison, so an
 * older or differently written version is offered too); null otherwise and on any failure.
 */
export async function checkLatestVersion(): Promise<ReleaseInfo | null> {
  try {
    const reply = await apiClient.get<ReleaseInfo>('/settings/latest-version');
    const release = reply.data;
    if (release === null || typeof release !== 'object') return null;
    if (typeof release.version !== 'string' || release.version === '') return null;
    return release.version !== runningAppVersion() ? release : null;
  } catch {
    return null;
  }
}

/** Offers a newer client release above the main screen's view. */
export function UpdateBanner() {
  const [release, setRelease] = useState<ReleaseInfo | null>(null);
  const [closed, setClosed] = useState(false);

  useEffect(() => {
    let mounted = true;
    void checkLatestVersion().then((found) => {
      if (mounted && found) setRelease(found);
    });
    return () => {
      mounted = false;
    };
  }, []);

  if (!release || (closed && !release.mandatory)) return null;

  const openDownload = () => {
    if (typeof release.downloadUrl === 'string' && release.downloadUrl !== '') {
      window.electronAPI?.openExternal(release.downloadUrl).catch(() => {
        // A refused address shows nothing.
      });
    }
  };

  return (
    <div role="status" className="flex shrink-0 items-center justify-between gap-4 border-b border-blue-500/50 bg-gradient-to-r from-blue-900 to-slate-900 px-4 py-2 text-sm text-slate-200">
      <div className="flex min-w-0 items-center gap-2">
        <Download size={16} className="shrink-0 text-blue-400" />
        <span>
          Nova versão <strong>v{release.version}</strong> disponível!
          {release.notes ? <span className="ml-2 text-slate-400">({release.notes})</span> : null}
        </span>
      </div>
      <div className="flex shrink-0 items-center gap-2">
        <button type="button" onClick={openDownload}
          className="flex items-center gap-1.5 rounded-md bg-blue-600 px-3 py-1 text-xs font-semibold text-white transition-colors hover:bg-blue-500">
          Baixar Atualização
          <ArrowRight size={14} />
        </button>
        {!release.mandatory && (
          <button type="button" title="Fechar" aria-label="Fechar" onClick={() => setClosed(true)}
            className="rounded-md p-1 text-slate-400 transition-colors hover:bg-slate-700 hover:text-slate-100">
            <X size={16} />
          </button>
        )}
      </div>
    </div>
  );
}
