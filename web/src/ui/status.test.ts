import { describe, expect, it } from 'vitest';
import type { SidecarStatus } from '../services';
import { sidecarAfterHealth, sidecarLabel, sidecarTone } from './status';

describe('the MCP server status in words', () => {
  const cases: { status: SidecarStatus | null; label: string; tone: ReturnType<typeof sidecarTone> }[] = [
    { status: { status: 'starting', message: undefined, restart_count: 0, will_restart: false }, label: 'Starting', tone: 'warn' },
    { status: { status: 'running', restart_count: 0, will_restart: false }, label: 'Running', tone: 'ok' },
    { status: { status: 'starting', restart_count: 2, will_restart: true }, label: 'Restarting (2)', tone: 'warn' },
    // A port re-pick restarts without counting a restart.
    { status: { status: 'starting', restart_count: 0, will_restart: true }, label: 'Restarting', tone: 'warn' },
    // After a restart the new child starts with the count of its own window, not as a restart.
    { status: { status: 'starting', restart_count: 3, will_restart: false }, label: 'Starting', tone: 'warn' },
    { status: { status: 'failed', message: 'Restart limit exceeded', restart_count: 3 }, label: 'Failed: Restart limit exceeded', tone: 'bad' },
    // The health answer carries no reason.
    { status: { status: 'failed' }, label: 'Failed', tone: 'bad' },
    { status: { status: 'failed', message: '  ' }, label: 'Failed', tone: 'bad' },
    { status: { status: 'stopped', restart_count: 0, will_restart: false }, label: 'Stopped', tone: 'idle' },
    // The health answer when the supervisor's lock is poisoned.
    { status: { status: 'unknown' }, label: 'Unknown', tone: 'idle' },
    { status: null, label: 'Unknown', tone: 'idle' },
    { status: { status: '' }, label: 'Unknown', tone: 'idle' },
  ];
  it.each(cases)('$label', ({ status, label, tone }) => {
    expect(sidecarLabel(status)).toBe(label);
    expect(sidecarTone(status)).toBe(tone);
  });
});

describe('the health answer against status events', () => {
  const event: SidecarStatus = { status: 'running', restart_count: 0, will_restart: false };

  it('takes the answer when no event came in meanwhile', () => {
    expect(sidecarAfterHealth('stopped', null, null)).toEqual({ status: 'stopped' });
    expect(sidecarAfterHealth('failed', event, event)).toEqual({ status: 'failed' });
    // A page opened after the failure still says why.
    expect(sidecarAfterHealth('failed', null, null, 'Restart limit exceeded')).toEqual({ status: 'failed', message: 'Restart limit exceeded' });
    expect(sidecarAfterHealth('stopped', null, null, null)).toEqual({ status: 'stopped' });
    expect(sidecarAfterHealth(undefined, null, null)).toBeNull();
  });

  it('keeps an event that arrived while the answer was on its way', () => {
    expect(sidecarAfterHealth('starting', null, event)).toBe(event);
  });
});
