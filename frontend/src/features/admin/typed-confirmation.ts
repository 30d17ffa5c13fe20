/** Destructive actions are armed by typing the target's name; case and surrounding blanks do not count. */
export function typedMatches(typed: string, target: string): boolean {
  return typed.trim().toLowerCase() === target.toLowerCase();
}
