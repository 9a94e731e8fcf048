// The plan fields the drift detectors read, as a developer edits them in the page: one line per
// item instead of the JSON the program stores.
//
// - Constraints: `text`, or `text | pattern` (the pattern is the regular expression searched for).
// - Non-goals: `text | glob, glob` (the globs are the paths the non-goal forbids).
// - Tech stack: `slot: choice@version` (a pinned dependency), or `slot: choice`.
// - A phase's path globs: one glob per line.
//
// A stored value the lines cannot show (another shape written by an import or an agent) is shown
// as JSON, and text that reads as JSON is stored as it is, so editing never loses what the lines
// would drop. Empty lines are skipped.

export type ParsedField = { ok: true; json: string } | { ok: false; error: string };

const kSeparator = ' | ';

function lines(text: string): string[] {
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

function parseStored(stored: string | null | undefined): unknown {
  if (!stored) return null;
  try {
    return JSON.parse(stored);
  } catch {
    return stored;
  }
}

const isString = (value: unknown): value is string => typeof value === 'string';
const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const asJson = (value: unknown) => JSON.stringify(value, null, 2);

// Text that reads as a JSON array or object is taken as JSON, whatever the field; anything else
// (also a line that merely starts with "[") is taken as lines.
function jsonInput(text: string): ParsedField | null {
  const trimmed = text.trim();
  if (!trimmed.startsWith('[') && !trimmed.startsWith('{')) return null;
  try {
    const value: unknown = JSON.parse(trimmed);
    return typeof value === 'object' && value !== null ? { ok: true, json: JSON.stringify(value) } : null;
  } catch {
    return null;
  }
}

function splitOnce(line: string): [string, string | null] {
  const at = line.indexOf(kSeparator);
  return at < 0 ? [line, null] : [line.slice(0, at).trim(), line.slice(at + kSeparator.length).trim()];
}

export function constraintsText(stored: string | null | undefined): string {
  const value = parseStored(stored);
  if (value === null) return '';
  if (!Array.isArray(value)) return asJson(value);
  const out: string[] = [];
  for (const item of value) {
    if (isString(item) && !item.includes('\n')) out.push(item);
    else if (isRecord(item) && isString(item.constraint) && Object.keys(item).every((key) => key === 'constraint' || key === 'pattern')
      && (item.pattern === undefined || isString(item.pattern))) {
      out.push(item.pattern ? `${item.constraint}${kSeparator}${item.pattern}` : item.constraint);
    } else return asJson(value);
  }
  return out.join('\n');
}

export function parseConstraints(text: string): ParsedField {
  const json = jsonInput(text);
  if (json) return json;
  const items = lines(text).map((line) => {
    const [constraint, pattern] = splitOnce(line);
    return pattern ? { constraint, pattern } : constraint;
  });
  return { ok: true, json: JSON.stringify(items) };
}

function globList(value: unknown): string[] | null {
  if (isString(value)) return value.split(',').map((glob) => glob.trim()).filter(Boolean);
  if (Array.isArray(value) && value.every(isString)) return value;
  return null;
}

export function nonGoalsText(stored: string | null | undefined): string {
  const value = parseStored(stored);
  if (value === null) return '';
  if (!Array.isArray(value)) return asJson(value);
  const out: string[] = [];
  for (const item of value) {
    if (isString(item) && !item.includes('\n')) {
      out.push(item);
      continue;
    }
    const globs = isRecord(item) ? globList(item.path_globs ?? []) : null;
    if (!isRecord(item) || !isString(item.non_goal) || !globs || globs.some((glob) => glob.includes(','))
      || !Object.keys(item).every((key) => key === 'non_goal' || key === 'path_globs')) {
      return asJson(value);
    }
    out.push(globs.length ? `${item.non_goal}${kSeparator}${globs.join(', ')}` : item.non_goal);
  }
  return out.join('\n');
}

export function parseNonGoals(text: string): ParsedField {
  const json = jsonInput(text);
  if (json) return json;
  const items = lines(text).map((line) => {
    const [nonGoal, globs] = splitOnce(line);
    const path_globs = (globs ?? '').split(',').map((glob) => glob.trim()).filter(Boolean);
    return path_globs.length ? { non_goal: nonGoal, path_globs } : nonGoal;
  });
  return { ok: true, json: JSON.stringify(items) };
}

export function techStackText(stored: string | null | undefined): string {
  const value = parseStored(stored);
  if (value === null) return '';
  if (!isRecord(value)) return Array.isArray(value) && value.length === 0 ? '' : asJson(value);
  const out: string[] = [];
  for (const [slot, entry] of Object.entries(value)) {
    if (!isRecord(entry) || !isString(entry.choice) || (entry.version !== undefined && !isString(entry.version))
      || !Object.keys(entry).every((key) => key === 'choice' || key === 'version') || slot.includes(':') || entry.choice.includes('@')) {
      return asJson(value);
    }
    out.push(`${slot}: ${entry.choice}${entry.version ? `@${entry.version}` : ''}`);
  }
  return out.join('\n');
}

export function parseTechStack(text: string): ParsedField {
  const json = jsonInput(text);
  if (json) return json;
  const stack: Record<string, { choice: string; version?: string }> = {};
  for (const line of lines(text)) {
    const colon = line.indexOf(':');
    if (colon <= 0) return { ok: false, error: `"${line}" needs a slot before a colon, as in "framework: flask@3.0.3".` };
    const slot = line.slice(0, colon).trim();
    const choice = line.slice(colon + 1).trim();
    const at = choice.indexOf('@', 1);
    const name = (at < 0 ? choice : choice.slice(0, at)).trim();
    const version = at < 0 ? '' : choice.slice(at + 1).trim();
    if (!name) return { ok: false, error: `"${line}" names no choice after its colon.` };
    stack[slot] = version ? { choice: name, version } : { choice: name };
  }
  return { ok: true, json: JSON.stringify(stack) };
}

export function pathGlobsText(stored: string | null | undefined): string {
  const value = parseStored(stored);
  if (value === null) return '';
  return Array.isArray(value) && value.every((glob) => isString(glob) && !glob.includes('\n')) ? value.join('\n') : asJson(value);
}

export function parsePathGlobs(text: string): ParsedField {
  const json = jsonInput(text);
  if (json) return json;
  return { ok: true, json: JSON.stringify(lines(text)) };
}
