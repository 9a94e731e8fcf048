// Secret-like query parameters are cut out of every address a crash report carries: tokens,
// keys, secrets, passwords, one-time codes and signatures (also the desktop bridge's secret, which
// arrives in the page address's fragment), and search text, which is the user's own words.
// Only the value goes; the parameter's name stays so a report still shows what was sent.

const kSecretNames = /^(?:token|.+_token|key|.+_key|secret|.+_secret|password|code|sig|signature|ipc|q)$/i;

function decodedName(name: string): string {
  try {
    return decodeURIComponent(name.replace(/\+/g, ' '));
  } catch {
    return name;
  }
}

export function isSecretParameter(name: string): boolean {
  return kSecretNames.test(decodedName(name));
}

// Every `name=value` that follows "?", "&" or "#" anywhere in the text, so addresses inside
// messages are covered as well as bare ones.
export function redactUrlSecrets(text: string): string {
  return text.replace(/([?&#])([^=&#?\s"'`<>]+)=([^&#\s"'`<>]*)/g, (all, lead: string, name: string, value: string) =>
    value !== '' && isSecretParameter(name) ? `${lead}${name}=[REDACTED]` : all,
  );
}

export function redactValue(value: unknown, depth = 0): unknown {
  if (typeof value === 'string') return redactUrlSecrets(value);
  if (depth >= 16) return value;
  if (Array.isArray(value)) return value.map((item) => redactValue(item, depth + 1));
  if (value !== null && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype) {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, redactValue(item, depth + 1)]));
  }
  return value;
}
