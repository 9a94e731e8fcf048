import { describe, expect, it } from 'vitest';
import { pagesKeptText, readPagesKept, readStartProgress, startProgressText, type StartProgress } from './start_progress';

const MiB = 1024 * 1024;

describe('the start in words', () => {
  const copying: StartProgress = {
    status: 'converting',
    database: 'kestrune.db',
    stage: 'copying',
    copied_bytes: 96 * MiB,
    total_bytes: 384 * MiB,
    elapsed_ms: 6400,
  };
  const cases: { what: string; progress: StartProgress | null; first: { atMs: number; copiedBytes: number } | null; text: string | null }[] = [
    { what: 'nothing to say while only starting', progress: { status: 'starting' }, first: null, text: null },
    { what: 'no answer', progress: null, first: null, text: null },
    {
      what: 'the original checked first',
      progress: { ...copying, stage: 'checking', copied_bytes: 0, elapsed_ms: 2100 },
      first: null,
      text: 'Checking kestrune.db before converting it to its new page size (2 s so far).',
    },
    {
      what: 'the copy without a rate yet',
      progress: copying,
      first: null,
      text: 'Converting kestrune.db to its new page size: 25 % (96 MB of 384 MB), 6 s so far.',
    },
    {
      // 48 MB in the last 2 s: the 288 MB left take 12 s.
      what: 'the copy with the time left',
      progress: copying,
      first: { atMs: 1000, copiedBytes: 48 * MiB },
      text: 'Converting kestrune.db to its new page size: 25 % (96 MB of 384 MB), 6 s so far, about 12 s left.',
    },
    {
      // The copy's page headers make it a little larger than the original.
      what: 'a copy grown past the original',
      progress: { ...copying, copied_bytes: 390 * MiB },
      first: null,
      text: 'Converting kestrune.db to its new page size: 100 % (384 MB of 384 MB), 6 s so far.',
    },
    {
      what: 'the copy checked',
      progress: { ...copying, stage: 'checking_copy', elapsed_ms: 15_600 },
      first: null,
      text: 'Checking the converted kestrune.db (16 s so far). Kestrune opens as soon as it passes.',
    },
  ];
  it.each(cases)('$what', ({ progress, first, text }) => {
    expect(startProgressText(progress, first, 3000)).toBe(text);
  });

  it('reads only the answers it knows', () => {
    expect(readStartProgress({ status: 'converting', database: 'kestrune.db' })?.database).toBe('kestrune.db');
    expect(readStartProgress({ status: 'ok' })).toBeNull();
    expect(readStartProgress('starting')).toBeNull();
    expect(readPagesKept([{ database: 'kestrune.db', needed_bytes: 1, available_bytes: 0 }, { database: 3 }, null])).toHaveLength(1);
    expect(readPagesKept(undefined)).toEqual([]);
  });
});

describe('a database left unconverted', () => {
  it('says what it needs and what is free', () => {
    expect(pagesKeptText({ database: 'kestrune.db', needed_bytes: 612 * MiB, available_bytes: 200 * MiB })).toBe(
      'Converting it needs 612 MB free on its disk and 200 MB are free, so Kestrune did not try. It works as before; free some space and restart Kestrune to convert it.',
    );
  });
});
