import { describe, expect, it } from 'vitest';
import { redactUrlSecrets } from './redact';
import { kMaxScrubDepth, scrubText, scrubValue } from './scrub';

describe('scrubbing report texts', () => {
  it.each([
    ['C:\\Users\\ana\\proj\\x', '~\\proj\\x'],
    ['c:/users/ana', '~'],
    ['C:\\Users\\John Smith\\proj', '~\\proj'],
    ['open C:\\Users\\Ann Marie Lee\\a.txt failed', 'open ~\\a.txt failed'],
    ['D:\\data\\file.txt', '<path>'],
    ['/Users/ana/src', '~/src'],
    ['/home/ana', '~'],
    ['at /home/ana/app.js:10:4', 'at ~/app.js:10:4'],
    ['/users/ana/src', '/users/ana/src'],
    ['/mnt/c/Users/ana/code', '~/code'],
    ['(see /home/ana).', '(see ~).'],
    ['fetch https://example.com/home/x failed', 'fetch https://example.com/home/x failed'],
    ['\\\\?\\C:\\Windows\\x.dll', '<path>'],
    ['\\\\server\\share\\f', '<path>'],
    ['read /home/ana/My Docs/a.txt, then', 'read ~/My Docs/a.txt, then'],
    ['cp D:\\a b\\c.txt now', 'cp <path> now'],
    ['file:///C:/Users/ana/x.html', 'file:///~/x.html'],
    ['ratio 3:4 and key:/v', 'ratio 3:4 and key:/v'],
    ['', ''],
  ])('%s', (input, expected) => {
    expect(scrubText(input)).toBe(expected);
  });

  it('scrubs structured values down to a fixed depth, keys untouched', () => {
    let deep: unknown = '/home/ana/deep';
    for (let level = 0; level < kMaxScrubDepth; level += 1) deep = [deep];
    const value = {
      '/home/ana/key': ['D:\\x\\y', 3, null, { path: '/Users/bo/z' }],
      deep,
    };
    expect(scrubValue(value)).toEqual({
      '/home/ana/key': ['<path>', 3, null, { path: '~/z' }],
      deep,
    });
  });
});

describe('redacting addresses in reports', () => {
  it.each([
    ['/api/v1/search?q=secret%20plans&token=abc&limit=5', '/api/v1/search?q=[REDACTED]&token=[REDACTED]&limit=5'],
    [
      'https://h/cb?access_token=a&id_token=b&api_key=c&code=d&sig=e&state=f',
      'https://h/cb?access_token=[REDACTED]&id_token=[REDACTED]&api_key=[REDACTED]&code=[REDACTED]&sig=[REDACTED]&state=f',
    ],
    ['http://127.0.0.1:1/?Password=x&secret=y&key=z#ipc=s3', 'http://127.0.0.1:1/?Password=[REDACTED]&secret=[REDACTED]&key=[REDACTED]#ipc=[REDACTED]'],
    // A value runs to the next "&": a colon after it in a message goes with it.
    ['API GET /x?token=abc: 500 nope', 'API GET /x?token=[REDACTED] 500 nope'],
    ['/x?tokens=1&keyboard=2&token=', '/x?tokens=1&keyboard=2&token='],
    ['no address here: token=abc', 'no address here: token=abc'],
  ])('%s', (input, expected) => {
    expect(redactUrlSecrets(input)).toBe(expected);
  });
});
