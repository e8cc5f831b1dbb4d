import { beforeEach, describe, expect, it } from 'vitest';
import { readStoredUser, removeStoredUser, writeStoredUser, type SessionUser } from './session';

beforeEach(() => localStorage.clear());

describe('stored user', { timeout: 20_000 }, () => {
  it.each([
    ['absent', null],
    ['empty', ''],
    ['not JSON', '{"id":'],
    ['JSON that is no object', '"maria"'],
    ['null', 'null'],
  ])('reads %s as no user', (_name, text) => {
    if (text !== null) localStorage.setItem('vyk_user', text);
    expect(readStoredUser()).toBeNull();
  });

  it('keeps fields it does not know, and removes the user', () => {
    const user = { id: 'u1', name: 'Ana', email: 'a@b.example', role: 'USER', organizationId: 'o1', avatarColor: 'red' } as SessionUser;
    writeStoredUser(user);
    expect(readStoredUser()).toEqual(user);
    removeStoredUser();
    expect(localStorage.getItem('vyk_user')).toBeNull();
  });
});
