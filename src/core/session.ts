// The logged-in user, kept in browser storage under "vyk_user".

export type UserRole = 'USER' | 'ADMIN' | 'SUPERADMIN';

export interface SessionUser {
  id: string;
  name: string;
  email: string;
  role: UserRole;
  organizationId: string;
  // Fields the client does not know are kept as the server sent them.
  [field: string]: unknown;
}

export const storedUserKey = 'vyk_user';

/** The stored user, or null when none is stored or the stored text is not a JSON object. */
export function readStoredUser(): SessionUser | null {
  const text = localStorage.getItem(storedUserKey);
  if (!text) return null;
  try {
    const value: unknown = JSON.parse(text);
    if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
    return value as SessionUser;
  } catch {
    return null;
  }
}

export function writeStoredUser(user: SessionUser): void {
  localStorage.setItem(storedUserKey, JSON.stringify(user));
}

export function removeStoredUser(): void {
  localStorage.removeItem(storedUserKey);
}
