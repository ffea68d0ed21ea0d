// The one place where a native error (a plain string, the native error's display text) becomes
// the text a screen shows: the standard string conversion, then the screen's own rules, tested
// in order on the lower-cased text; no rule matching shows the text unchanged, less the secrets.

export interface ErrorRule {
  test: (lower: string) => boolean;
  text: string;
}

export const containsAny =
  (...parts: string[]) =>
  (lower: string) =>
    parts.some((p) => lower.includes(p));

export const matches = (pattern: RegExp) => (lower: string) => pattern.test(lower);

// What the user typed as a secret (a password, a code) never comes back on screen inside an
// error text, whatever the service put into its reply.
function withoutSecrets(text: string, secrets: readonly string[]): string {
  let out = text;
  for (const secret of secrets) if (secret.trim().length >= 4) out = out.split(secret).join("•••");
  return out;
}

// The rules read the text as the native side sent it: a secret that happens to be part of the
// service's wording ("match", "work") must not hide it from them. Their texts are the screen's own,
// so only a text shown unchanged has secrets hidden.
export function errorText(error: unknown, rules: readonly ErrorRule[] = [], secrets: readonly string[] = []): string {
  const raw = String(error);
  const lower = raw.toLowerCase();
  for (const rule of rules) if (rule.test(lower)) return rule.text;
  return withoutSecrets(raw, secrets);
}
