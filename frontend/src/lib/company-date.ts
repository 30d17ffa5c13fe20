// The company's calendar. Its dates are taken in WIB (UTC+7, no daylight saving) whatever the
// desktop's own zone, as the service dates the documents it issues.
const wibOffsetMs = 7 * 60 * 60 * 1000;

/** The company's calendar date of an instant, as YYYY-MM-DD. */
export function companyDate(at: number | Date = Date.now()): string {
  const ms = (typeof at === 'number' ? at : at.getTime()) + wibOffsetMs;
  return new Date(ms).toISOString().slice(0, 10);
}

// Only a timestamp that names its own offset is an instant; anything else would be read in the
// desktop's zone, so it is shown as it came.
const instant = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:\d{2})$/i;

/**
 * The company's calendar date of a service timestamp (RFC 3339), the day its paper carries.
 * Empty for none; text that is no such timestamp keeps its first ten characters.
 */
export function companyDateOf(timestamp: string | null | undefined): string {
  const text = typeof timestamp === 'string' ? timestamp.trim() : '';
  const at = instant.test(text) ? Date.parse(text) : NaN;
  return Number.isNaN(at) ? text.slice(0, 10) : companyDate(at);
}
