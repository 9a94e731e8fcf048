import { describe, expect, it } from 'vitest';
import {
  outOfStepActionLabel,
  readOnlyReason,
  retryText,
  syncStatusDetail,
  syncStatusWords,
  type SyncStatusView,
} from './sync_status';

const view = (status: string, next_retry_at: string | null = null, role_cache = 'editor'): SyncStatusView => ({
  status,
  last_seq: 0,
  pending_ops: 0,
  conflict_count: 0,
  held_ops: 0,
  held_reason: null,
  role_cache,
  cloud_project_id: 'C',
  next_retry_at,
  in_step: status === 'connected',
  out_of_step: [],
});

describe('sync status words', () => {
  const now = Date.parse('2026-01-01T00:00:00.000Z');
  it.each([
    ['connected', null, 'Synced', 'ok'],
    ['syncing', null, 'Syncing…', 'idle'],
    ['offline', '2026-01-01T00:00:12.000Z', 'Offline, next try in 12 s', 'warn'],
    ['offline', null, 'Offline', 'warn'],
    ['revoked', '2026-01-01T00:05:00.000Z', 'Access revoked, next try in 5 min', 'bad'],
    ['update_required', null, 'Update Kestrune to sync', 'bad'],
  ])('%s (%s)', (status, retry, text, tone) => {
    expect(syncStatusWords(view(status, retry), now)).toEqual({ text, tone });
  });
  it("says why it is offline when the program knows (this device's keys out of the run's reach)", () => {
    const text = 'its device keys are in the desktop keyring, which this run cannot reach: unlock the keyring';
    const away = { ...view('offline', '2026-01-01T00:00:12.000Z'), offline_reason: { cause: 'device_keys_out_of_reach', text } };
    expect(syncStatusWords(away, now)).toEqual({ text: 'Offline: device keys in the desktop keyring, next try in 12 s', tone: 'warn' });
    expect(syncStatusWords({ ...away, next_retry_at: null }, now).text).toBe('Offline: device keys in the desktop keyring');
    expect(syncStatusDetail(away)).toBe(`offline: ${text}; 0 unsent changes, 0 conflicts`);
    // A reason the page has no words for yet still says offline.
    expect(syncStatusWords({ ...away, offline_reason: { cause: 'other', text: 'x' }, next_retry_at: null }, now).text).toBe('Offline');
  });
  it('does not call a member with held-back operations plainly synced', () => {
    const held = { ...view('connected'), held_ops: 3, held_reason: 'waiting for a row it needs' };
    expect(syncStatusWords(held, now)).toEqual({ text: 'Synced, 3 changes held back', tone: 'warn' });
    expect(syncStatusDetail(held)).toBe('0 unsent changes, 0 conflicts, 3 changes from the room held back: waiting for a row it needs');
    expect(syncStatusDetail(view('connected'))).toBe('0 unsent changes, 0 conflicts');
  });
  it('calls a connected member out of step by its causes, with the action that cures each', () => {
    const stalled: SyncStatusView = {
      ...view('connected'),
      in_step: false,
      out_of_step: [
        { cause: 'held', text: '3 changes from the room held back past a refetch: waiting for a row it needs', action: 'ask_again' },
        { cause: 'snapshot_refused', text: "the room's snapshot was refused: it leaves out 1 rows", action: 'take_snapshot' },
      ],
    };
    expect(syncStatusWords(stalled, now)).toEqual({ text: 'Connected, not in step', tone: 'warn' });
    expect(syncStatusDetail(stalled)).toBe(
      "0 unsent changes, 0 conflicts; 3 changes from the room held back past a refetch: waiting for a row it needs; the room's snapshot was refused: it leaves out 1 rows",
    );
    expect(stalled.out_of_step.map((cause) => outOfStepActionLabel(cause.action))).toEqual([
      'Ask the room again',
      "Take the room's snapshot again",
    ]);
    expect(outOfStepActionLabel('send_again')).toBe('Send unsent changes again');
    expect(outOfStepActionLabel('a later one')).toBe('Reconnect now');
  });
  it('says a past retry time is now', () => {
    expect(retryText('2025-12-31T23:59:59.000Z', now)).toBe('retrying now');
    expect(retryText('not a time', now)).toBeNull();
  });
  it('gives a reason only to a viewer', () => {
    expect(readOnlyReason(view('connected', null, 'viewer'))).toMatch(/viewer/);
    expect(readOnlyReason(view('connected', null, 'maintainer'))).toBeNull();
    expect(readOnlyReason(undefined)).toBeNull();
  });
});
