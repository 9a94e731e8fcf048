import { describe, expect, it } from 'vitest';
import { lastScanText, nextScanText, rescanSettingsPath, type RescanSettingsView } from './rescan_settings';

describe('rescan settings words', () => {
  const now = Date.parse('2026-03-01T12:00:00.000Z');
  const view = (next: string | null, last: string | null = null): RescanSettingsView => ({ cadence: 'weekly', last_scan_at: last, next_scan_at: next });

  it('says when the next scan falls due', () => {
    expect(nextScanText({ ...view(null), cadence: 'manual' }, now)).toContain('No scan is scheduled');
    // A project never scanned is due at once: the program answers the time it was asked.
    expect(nextScanText(view('2026-03-01T12:00:00.000Z'), now)).toContain('due now');
    const later = nextScanText(view('2026-03-08T12:00:00.000Z'), now);
    expect(later.startsWith('Next scan: ')).toBe(true);
    expect(later).not.toContain('due now');
  });

  it('says whether the project was ever scanned', () => {
    expect(lastScanText(view(null))).toBe('No full scan yet.');
    expect(lastScanText(view(null, '2026-02-27T12:00:00.000Z')).startsWith('Last full scan: ')).toBe(true);
  });

  it('names the project in the path', () => {
    expect(rescanSettingsPath('p/1')).toBe('/api/v1/internal/project/p%2F1/rescan-settings');
  });
});
