import { useCallback, useEffect, useState } from 'react';
import { OrganizationAdminPanel } from '../admin/OrganizationAdminPanel';
import { SuperadminPanel } from '../admin/SuperadminPanel';
import { ChatWorkspace } from '../chat/ChatWorkspace';
import { clearAuthToken } from './apiClient';
import { LoginScreen } from './LoginScreen';
import { NavigationRail } from './NavigationRail';
import { readStoredUser, removeStoredUser, writeStoredUser, type SessionUser } from './session';
import type { MainView } from './types';
import { UpdateBanner } from './UpdateBanner';

/** The top of the client: the login screen, or the main screen with the rail, banner and view. */
export function RootScreen() {
  const [user, setUser] = useState<SessionUser | null>(() => readStoredUser());
  const [view, setView] = useState<MainView>('chat');

  useEffect(() => {
    const endLogin = () => {
      setUser(null);
      setView('chat');
    };
    window.addEventListener('auth-expired', endLogin);
    return () => window.removeEventListener('auth-expired', endLogin);
  }, []);

  const logout = useCallback(async () => {
    try {
      await clearAuthToken();
    } catch {
      // The host kept the token: the user stays logged in.
      return;
    }
    removeStoredUser();
    setUser(null);
    setView('chat');
  }, []);

  const applyProfileUpdate = useCallback(
    (fields: Partial<SessionUser>) => {
      if (!user) return;
      const updated = { ...user, ...fields } as SessionUser;
      writeStoredUser(updated);
      setUser(updated);
    },
    [user],
  );

  if (!user) return <LoginScreen onLoginSuccess={setUser} />;

  return (
    <div className="flex h-full w-full overflow-hidden bg-darkBg">
      <NavigationRail user={user} view={view} onSelect={setView} onLogout={() => void logout()} />
      <main className="flex min-w-0 flex-1 flex-col overflow-hidden">
        <UpdateBanner />
        <div className="min-h-0 flex-1 overflow-hidden">
          {view === 'chat' && <ChatWorkspace />}
          {view === 'admin' && <OrganizationAdminPanel currentUser={user} onProfileUpdated={applyProfileUpdate} />}
          {view === 'superadmin' && <SuperadminPanel />}
        </div>
      </main>
    </div>
  );
}
