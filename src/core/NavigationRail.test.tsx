import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { NavigationRail } from './NavigationRail';
import type { SessionUser, UserRole } from './session';

afterEach(cleanup);

const userWith = (role: UserRole, name = 'maria Souza'): SessionUser => ({
  id: 'u1',
  name,
  email: 'maria@empresa.example',
  role,
  organizationId: 'o1',
});

describe('NavigationRail', { timeout: 20_000 }, () => {
  it.each([
    ['USER', ['Chat']],
    ['ADMIN', ['Chat', 'Administração da Empresa']],
    ['SUPERADMIN', ['Chat', 'Painel Superadmin (SA)', 'Configurações Globais']],
  ] as const)('offers %s its views', (role, tooltips) => {
    render(<NavigationRail user={userWith(role)} view="chat" onSelect={() => undefined} onLogout={() => undefined} />);
    const buttons = screen.getAllByRole('button').map((button) => button.getAttribute('title'));
    expect(buttons).toEqual([...tooltips, 'Sair']);
  });

  it('both organisation-panel buttons of a service-wide administrator select the view "admin"', async () => {
    const onSelect = vi.fn();
    const user = userEvent.setup();
    render(<NavigationRail user={userWith('SUPERADMIN')} view="admin" onSelect={onSelect} onLogout={() => undefined} />);
    await user.click(screen.getByTitle('Configurações Globais'));
    await user.click(screen.getByTitle('Painel Superadmin (SA)'));
    await user.click(screen.getByTitle('Chat'));
    expect(onSelect.mock.calls.map(([view]) => view)).toEqual(['admin', 'superadmin', 'chat']);
    expect(screen.getByTitle('Configurações Globais').getAttribute('aria-pressed')).toBe('true');
  });

  it.each([
    ['maria Souza', 'M', 'maria Souza (ADMIN)'],
    ['élida', 'É', 'élida (ADMIN)'],
    // A character outside the basic plane is shown whole, not as half of its surrogate pair.
    ['\u{1F600} Ana', '\u{1F600}', '\u{1F600} Ana (ADMIN)'],
    ['', '', ' (ADMIN)'],
  ])('shows the avatar of %j', (name, letter, tooltip) => {
    render(<NavigationRail user={userWith('ADMIN', name)} view="chat" onSelect={() => undefined} onLogout={() => undefined} />);
    const avatar = screen.getByTestId('rail-avatar');
    expect(avatar.textContent).toBe(letter);
    expect(avatar.getAttribute('title')).toBe(tooltip);
  });
});
