// Scrubbing of the page's crash reports: user home folders become "~" and every other absolute
// path "<path>", in any text a report or breadcrumb carries, before anything leaves the page.
// The page knows no project roots, so unlike the program's own scrubber it has no project stage.
//
// Two stages run in order. The home stage finds a home-folder prefix (Windows "Users" folders,
// also under WSL's /mnt, and macOS or Linux homes), takes the user name after it (which may hold
// up to three spaces) and replaces both with "~", keeping the rest of the path. The path stage
// replaces whatever absolute path is left, up to the end of its token, with "<path>". Web
// addresses are left alone: a home-like segment inside one is a route, not a folder.

const kExtPrefix = '\\\\?\\';
const kExtPrefixEscaped = '\\\\\\\\?\\\\';
const kUncPrefixes = [`${kExtPrefix}UNC\\`, `${kExtPrefixEscaped}UNC\\\\`, '\\\\\\\\', '\\\\'];
// Cut from the end of a path or a user name, and left in the text.
const kTrailing = '),;.';
const kNameStops = '),;.:';
const kMaxNameWords = 3;

// Values nested this deep below the scrubbed value are left as they are.
export const kMaxScrubDepth = 6;

const isTokenEnd = (c: string | undefined) => c === undefined || /[\s"'`<>]/.test(c);
const isSep = (c: string | undefined) => c === '\\' || c === '/';
const isAsciiLetter = (c: string | undefined) => c !== undefined && /^[A-Za-z]$/.test(c);
const isNameChar = (c: string | undefined) => c !== undefined && /^[\p{L}\p{N}_-]$/u.test(c);

// The previous character may not be part of a word, a file name or "~".
function prevOk(text: string, at: number): boolean {
  return at === 0 || !/[A-Za-z0-9_.~-]/.test(text[at - 1]);
}

function tokenStart(text: string, at: number): number {
  let start = at;
  while (start > 0 && !isTokenEnd(text[start - 1])) start -= 1;
  return start;
}

function tokenEnd(text: string, at: number): number {
  let end = at;
  while (end < text.length && !isTokenEnd(text[end])) end += 1;
  return end;
}

// Inside a web address: in a token that holds "://" (but not "file://"), after a "/" of it.
function insideWebAddress(text: string, at: number): boolean {
  const start = tokenStart(text, at);
  const token = text.slice(start, tokenEnd(text, at));
  if (!token.includes('://') || token.includes('file://')) return false;
  return text.slice(start, at).includes('/');
}

// Whether an absolute path starts at `at`; an extended-length prefix at `at` belongs to the path
// of the drive letter after it.
function pathStartsAt(text: string, at: number): boolean {
  for (const prefix of [kExtPrefixEscaped, kExtPrefix, '']) {
    if (!text.startsWith(prefix, at)) continue;
    const letter = at + prefix.length;
    if (
      isAsciiLetter(text[letter]) &&
      text[letter + 1] === ':' &&
      isSep(text[letter + 2]) &&
      prevOk(text, letter) &&
      !insideWebAddress(text, letter)
    ) {
      return true;
    }
  }
  const unc = kUncPrefixes.find((prefix) => text.startsWith(prefix, at));
  if (unc !== undefined) {
    const first = at + unc.length;
    const driveNext = isAsciiLetter(text[first]) && text[first + 1] === ':';
    if (isNameChar(text[first]) && !driveNext && prevOk(text, at)) return true;
  }
  const home = /\/mnt\/[A-Za-z]\/Users\/|\/[A-Za-z]\/Users\/|\/Users\/|\/home\//y;
  home.lastIndex = at;
  const match = home.exec(text);
  if (match) {
    const next = text[at + match[0].length];
    if (!isTokenEnd(next) && next !== '/' && prevOk(text, at)) return true;
  }
  return false;
}

// The word after the spaces at `at`: up to the next white space or token end.
function wordAt(text: string, at: number): { start: number; end: number } {
  let start = at;
  while (text[start] === ' ') start += 1;
  return { start, end: tokenEnd(text, start) };
}

function continuesPath(word: string): boolean {
  if (!/[\\/]/.test(word) || word.includes('://')) return false;
  if ([kExtPrefixEscaped, kExtPrefix, '~', '<project>', '<path>'].some((p) => word.startsWith(p))) return false;
  return !pathStartsAt(word, 0);
}

function homeStage(text: string, pattern: RegExp): string {
  let out = text;
  pattern.lastIndex = 0;
  for (let match = pattern.exec(out); match; match = pattern.exec(out)) {
    const at = match.index;
    pattern.lastIndex = at + 1;
    if (!prevOk(out, at) || insideWebAddress(out, at)) continue;
    const nameStart = at + match[0].length;
    let end = nameStart;
    while (end < out.length && !isSep(out[end]) && !isTokenEnd(out[end])) end += 1;
    if (end === nameStart) continue;
    for (let words = 0; words < kMaxNameWords; words += 1) {
      if (out[end] !== ' ' || kNameStops.includes(out[end - 1])) break;
      const word = wordAt(out, end);
      const text = out.slice(word.start, word.end);
      if (continuesPath(text)) {
        end = word.start + text.search(/[\\/]/);
        break;
      }
      if (text === '' || /[\\/]/.test(text)) break;
      end = word.end;
    }
    if (!isSep(out[end])) {
      while (end > nameStart && kTrailing.includes(out[end - 1])) end -= 1;
      if (end === nameStart) continue;
    }
    out = `${out.slice(0, at)}~${out.slice(end)}`;
    pattern.lastIndex = at + 1;
  }
  return out;
}

function pathStage(text: string): string {
  let out = '';
  let at = 0;
  while (at < text.length) {
    if (!pathStartsAt(text, at)) {
      out += text[at];
      at += 1;
      continue;
    }
    let end = tokenEnd(text, at);
    for (;;) {
      const whole = end;
      while (end > at && kTrailing.includes(text[end - 1])) end -= 1;
      if (end !== whole || text[end] !== ' ') break;
      const word = wordAt(text, end);
      if (!continuesPath(text.slice(word.start, word.end))) break;
      end = word.end;
    }
    out += '<path>';
    at = end;
  }
  return out;
}

export function scrubText(text: string): string {
  if (text === '') return text;
  let out = homeStage(text, /\/mnt\/[a-z]\/users\/|\/[a-z]\/users\/|(?:\\\\\\\\\?\\\\|\\\\\?\\)?[a-z]:[\\/]users[\\/]/gi);
  out = homeStage(out, /\/Users\/|\/home\//g);
  return pathStage(out);
}

// Texts are scrubbed, arrays element by element, plain objects value by value (keys unchanged);
// anything else, and anything nested too deep, stays as it is.
export function scrubValue(value: unknown, depth = 0): unknown {
  if (typeof value === 'string') return scrubText(value);
  if (depth >= kMaxScrubDepth) return value;
  if (Array.isArray(value)) return value.map((item) => scrubValue(item, depth + 1));
  if (value !== null && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype) {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, scrubValue(item, depth + 1)]));
  }
  return value;
}
