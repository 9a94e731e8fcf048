import { describe, expect, it } from 'vitest';
import { kNoDownload, lastCheckText, nextProgress, offerOf, percentOf } from './update_offer';

describe('update offer', () => {
  it('takes an offer only in its shape', () => {
    expect(offerOf({ version: '1.0.9', currentVersion: '1.0.8', notes: null, date: '2026-12-01T10:00:00Z' })).toEqual({
      version: '1.0.9', currentVersion: '1.0.8', notes: null, date: '2026-12-01T10:00:00Z',
    });
    for (const value of [null, 'null', {}, { version: 9 }]) expect(offerOf(value)).toBeNull();
  });

  it('follows the download channel to a percentage', () => {
    const cases: [unknown[], number | null, boolean][] = [
      [[{ event: 'Started', data: { contentLength: 200 } }, { event: 'Progress', data: { chunkLength: 50, downloaded: 50 } }], 25, false],
      [[{ event: 'Started', data: { contentLength: null } }, { event: 'Progress', data: { chunkLength: 9, downloaded: 9 } }], null, false],
      [[{ event: 'Started', data: { contentLength: 10 } }, { event: 'Progress', data: { chunkLength: 10, downloaded: 10 } }, { event: 'Finished' }], 100, true],
      [[{ event: 'Finished' }], 100, true],
      [[{ event: 'Other' }], null, false],
    ];
    for (const [messages, percent, finished] of cases) {
      const progress = messages.reduce(nextProgress, kNoDownload);
      expect(percentOf(progress)).toBe(percent);
      expect(progress.finished).toBe(finished);
    }
  });

  it('words the last check', () => {
    expect(lastCheckText(null)).toBe('Never');
    const failed = lastCheckText({
      updatesOn: true, channel: 'Prod', currentVersion: '1.0.8', previousInstallFailure: null,
      lastCheck: { at: '2026-12-01T10:00:00Z', outcome: 'failed', error: 'offline' },
    });
    expect(failed.endsWith(': failed (offline)')).toBe(true);
  });
});
