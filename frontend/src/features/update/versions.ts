// Plain release versions ("v1.2.3" or "1.2.3") and their order. Anything else
// (a "dev" build, a pre-release tag) compares equal to everything, so it never
// brings up release notes.

export type PlainVersion = readonly [number, number, number];

const PLAIN = /^v?(\d+)\.(\d+)\.(\d+)$/;

export function parsePlainVersion(text: string | null | undefined): PlainVersion | null {
  const m = PLAIN.exec((text ?? '').trim());
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

export function compareVersions(a: string, b: string): number {
  const x = parsePlainVersion(a);
  const y = parsePlainVersion(b);
  if (x === null || y === null) return 0;
  for (let i = 0; i < 3; i++) {
    if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}
