// How a version text is shown to people: "v" and the bare number, or "dev" for a
// build that carries no release number.

export function formatVersionLabel(version: string | null | undefined): string {
  const trimmed = (version ?? '').trim();
  if (trimmed === '') return 'dev';
  const bare = trimmed.replace(/^v+/, '');
  if (bare === '' || bare.toLowerCase() === 'dev') return 'dev';
  return 'v' + bare;
}
