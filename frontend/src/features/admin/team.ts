// The team table's rules: search, dates and role names.
import type { backend } from '../../bindings/models';
import { companyDateOf } from '../../lib/company-date';

export type Role = 'staff' | 'admin';

export const roleOptions: { value: Role; label: string }[] = [
  { value: 'staff', label: 'Staff' },
  { value: 'admin', label: 'Admin' },
];

export function filterUsers<T extends Pick<backend.ManagedUser, 'Email' | 'DisplayName'>>(users: readonly T[], search: string): T[] {
  const query = search.trim().toLowerCase();
  if (query === '') return [...users];
  return users.filter(
    (u) => (u.Email ?? '').toLowerCase().includes(query) || (u.DisplayName ?? '').toLowerCase().includes(query),
  );
}

export function lastLoginText(lastLoginAt: string | undefined): string {
  const day = companyDateOf(lastLoginAt);
  return day === '' ? '—' : day;
}
