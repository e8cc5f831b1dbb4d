import { LogOut, MessageSquare, Shield, ShieldCheck } from 'lucide-react';
import type { LucideIcon } from 'lucide-react';
import { LogoSquare } from './LogoSquare';
import type { SessionUser, UserRole } from './session';
import type { MainView } from './types';

export interface RailButton {
  key: string;
  icon: LucideIcon;
  tooltip: string;
  view: MainView;
  tint: 'blue' | 'yellow';
}

const chatButton: RailButton = { key: 'chat', icon: MessageSquare, tooltip: 'Chat', view: 'chat', tint: 'blue' };

/** The view buttons the rail offers to a role, top to bottom. */
export function railButtonsFor(role: UserRole | string | undefined): RailButton[] {
  switch (role) {
    case 'ADMIN':
      return [chatButton, { key: 'admin', icon: Shield, tooltip: 'Administração da Empresa', view: 'admin', tint: 'blue' }];
    case 'SUPERADMIN':
      return [
        chatButton,
        { key: 'superadmin', icon: ShieldCheck, tooltip: 'Painel Superadmin (SA)', view: 'superadmin', tint: 'yellow' },
        { key: 'global-settings', icon: Shield, tooltip: 'Configurações Globais', view: 'admin', tint: 'blue' },
      ];
    default:
      return [chatButton];
  }
}

const activeTint = {
  blue: 'bg-blue-500/20 text-blue-400 border-blue-500/30',
  yellow: 'bg-yellow-500/20 text-yellow-400 border-yellow-500/30',
};

interface NavigationRailProps {
  user: SessionUser;
  view: MainView;
  onSelect: (view: MainView) => void;
  onLogout: () => void;
}

export function NavigationRail({ user, view, onSelect, onLogout }: NavigationRailProps) {
  const name = typeof user.name === 'string' ? user.name : '';
  const superadmin = user.role === 'SUPERADMIN';
  return (
    <nav className="flex h-full w-16 shrink-0 flex-col items-center justify-between border-r border-darkBorder bg-slate-950 py-4">
      <div className="flex flex-col items-center">
        <LogoSquare size="sm" />
        <div className="mt-6 flex flex-col items-center gap-2">
          {railButtonsFor(user.role).map(({ key, icon: Icon, tooltip, view: target, tint }) => (
            <button key={key} type="button" title={tooltip} aria-label={tooltip}
              aria-pressed={view === target} onClick={() => onSelect(target)}
              className={`rounded-xl border p-2.5 transition-colors ${
                view === target ? activeTint[tint] : 'border-transparent text-slate-500 hover:bg-darkSidebar hover:text-slate-200'
              }`}>
              <Icon size={20} />
            </button>
          ))}
        </div>
      </div>
      <div className="flex flex-col items-center gap-4">
        <div title={`${name} (${String(user.role ?? '')})`} data-testid="rail-avatar"
          className={`flex h-8 w-8 items-center justify-center rounded-full text-sm font-bold ${
            superadmin ? 'bg-yellow-900 text-yellow-400' : 'bg-slate-700 text-slate-200'
          }`}>
          {(Array.from(name)[0] ?? '').toUpperCase()}
        </div>
        <button type="button" title="Sair" aria-label="Sair" onClick={onLogout}
          className="rounded-xl p-2.5 text-slate-500 transition-colors hover:bg-red-500/10 hover:text-red-400">
          <LogOut size={20} />
        </button>
      </div>
    </nav>
  );
}
