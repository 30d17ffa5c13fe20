import { companyDate } from './company-date';

// The calendar day is the company's (see companyDate); the format only writes it, so it works in UTC.
const savedDate = new Intl.DateTimeFormat('id-ID', { day: 'numeric', month: 'short', year: 'numeric', timeZone: 'UTC' });

/** How long ago something was saved, in words; the company's date once it is a month old, nothing when unreadable. */
export function relativeTime(text: string | null | undefined, now: Date = new Date()): string {
  const source = text ?? '';
  const at = new Date(source);
  if (source.trim() === '' || Number.isNaN(at.getTime())) return '';
  const s = Math.max(0, Math.round((now.getTime() - at.getTime()) / 1000));
  if (s < 60) return 'just now';
  const m = Math.round(s / 60);
  if (m < 60) return `${m} minute${m === 1 ? '' : 's'} ago`;
  const h = Math.round(m / 60);
  if (h < 24) return `${h} hour${h === 1 ? '' : 's'} ago`;
  const d = Math.round(h / 24);
  if (d < 31) return `${d} day${d === 1 ? '' : 's'} ago`;
  return savedDate.format(new Date(`${companyDate(at)}T00:00:00Z`));
}
