// Small text rules the editor screens share.
import { padRevision } from '../../lib/revision';

/** A description and its description lines as one text: each line after "\n- ". */
export function joinDescriptionLines(description: string, bullets: readonly string[]): string {
  return description + bullets.map((b) => '\n- ' + b).join('');
}

/** A stored description back to the editor's description and description lines. */
export function descriptionToEditorLines(text: string): { description: string; bullets: string[] } {
  const bullets: string[] = [];
  const words: string[] = [];
  for (const line of text.split('\n')) {
    if (line.trim() === '') continue;
    const start = line.trimStart();
    if (start.startsWith('- ') || start.startsWith('* ')) bullets.push(start.slice(2).trim());
    else words.push(start);
  }
  return { description: words.join(' '), bullets };
}

/** Digits of a day field: the first three, capped at 255. */
export function parseDayCount(text: string): number {
  const digits = text.replace(/[^0-9]/g, '').slice(0, 3);
  return digits === '' ? 0 : Math.min(Number.parseInt(digits, 10), 255);
}

/** Any value as a currency code; "IDR" when it is not a text or is blank. */
export function normalizeCurrencyCode(value: unknown): string {
  if (typeof value !== 'string') return 'IDR';
  const code = value.trim().toUpperCase();
  return code === '' ? 'IDR' : code;
}

export type MismatchSubject =
  | { kind: 'draft'; name: string }
  | { kind: 'revision'; quoteNumber: string; revision: number };

/** Why a draft or revision kept in another currency cannot be edited, or null when it can. */
export function currencyMismatchMessage(stored: unknown, company: unknown, subject: MismatchSubject): string | null {
  const s = normalizeCurrencyCode(stored);
  const c = normalizeCurrencyCode(company);
  if (s === c) return null;
  let text: string;
  if (subject.kind === 'draft') {
    const name = subject.name.trim();
    const who = name === '' ? 'This draft' : `Draft "${name}"`;
    text = `${who} was saved in ${s}, but the company currency is now ${c}. Its amounts would be reinterpreted, so it cannot be opened for editing. `;
  } else {
    text = `Revision ${padRevision(subject.revision)} of quotation ${subject.quoteNumber} was issued in ${s}, but the company currency is now ${c}. Its amounts would be reinterpreted, so it cannot be edited. `;
  }
  return text + `Switch the company currency back to ${s} to edit it.`;
}
