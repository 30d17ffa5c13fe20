// Turns whatever a failed call rejected with into a sentence for a toast or notice.
// Host calls reject with plain strings; page code may throw Error objects; some
// replies carry only a machine code such as session_expired.

const CODE = /^[a-z][a-z0-9]*(?:_[a-z0-9]+)+$/i;

function isBlank(value: string): boolean {
  return value.trim() === '';
}

function codeSentence(code: string): string {
  const words = code.trim().replace(/[_-]+/g, ' ');
  return words.charAt(0).toUpperCase() + words.slice(1);
}

export function errorText(error: unknown, fallback: string): string {
  if (typeof error === 'string') return isBlank(error) ? fallback : error;
  if (error instanceof Error && !isBlank(error.message)) return error.message;
  if (error !== null && typeof error === 'object') {
    const { message, code } = error as { message?: unknown; code?: unknown };
    if (typeof message === 'string' && !isBlank(message)) return message;
    if (typeof code === 'string' && CODE.test(code.trim())) return codeSentence(code);
  }
  return fallback;
}
