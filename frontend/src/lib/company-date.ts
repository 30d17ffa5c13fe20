// The company's calendar. Its dates are taken in WIB (UTC+7, no daylight saving) whatever the
// desktop's own zone, as the service dates the documents it issues.
const wibOffsetMs = 7 * 60 * 60 * 1000;

/** The company's calendar date of an instant, as YYYY-MM-DD. */
export function companyDate(at: number | Date = Date.now()): string {
  const ms = (typeof at === 'number' ? at : at.getTime()) + wibOffsetMs;
  return new Date(ms).toISOString().slice(0, 10);
}
