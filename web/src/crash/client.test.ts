import { describe, expect, it } from 'vitest';
import { CrashClient, type CrashReport, kCrashFlagKey, kMaxBreadcrumbs, type Storage } from './client';
import { alignWithPreference, changePreference, startFromRememberedFlag } from './preference';

const kId = '0123456789abcdef0123456789abcdef';

function setup(flag: string | null, commands: Record<string, unknown> = {}) {
  const stored = new Map<string, string>();
  if (flag !== null) stored.set(kCrashFlagKey, flag);
  const storage: Storage = { getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => void stored.set(k, v) };
  const sent: CrashReport[] = [];
  const calls: [string, unknown][] = [];
  const invoke = async (command: string, args?: Record<string, unknown>) => {
    calls.push([command, args]);
    const answer = command in commands ? commands[command] : kId;
    if (answer instanceof Error) throw answer;
    return answer;
  };
  const client = new CrashClient({ storage: () => storage, invoke, send: (r) => sent.push(r), now: () => 0 });
  const notices: string[] = [];
  const logs: string[] = [];
  return {
    client,
    storage,
    stored,
    sent,
    calls,
    invoke,
    notify: (_: string, title: string) => notices.push(title),
    log: (_: string, __: string, message: string) => logs.push(message),
    notices,
    logs,
  };
}

describe('page crash client', () => {
  it('starts before boot from the remembered flag and stops after boot when the preference is off', async () => {
    const h = setup('true', { get_crash_reporting: false });
    await startFromRememberedFlag(h.client, h.storage);
    expect(h.client.active).toBe(true);
    expect(h.client.userId).toBe(kId);
    h.client.addBreadcrumb({ category: 'ui.click', message: 'button' });
    await alignWithPreference(h.client, h.storage, h.invoke);
    expect(h.client.active).toBe(false);
    expect(h.client.breadcrumbs).toEqual([]);
    expect(h.client.userId).toBeUndefined();
    expect(h.stored.get(kCrashFlagKey)).toBe('false');
  });

  it.each([
    { flag: null, answer: true, active: true },
    { flag: 'false', answer: false, active: false },
    { flag: 'yes', answer: false, active: false },
    { flag: 'true', answer: new Error('get_crash_reporting failed'), active: true },
    { flag: 'true', answer: 'true', active: true },
  ])('remembered $flag, program answers $answer', async ({ flag, answer, active }) => {
    const h = setup(flag, { get_crash_reporting: answer });
    await startFromRememberedFlag(h.client, h.storage);
    await alignWithPreference(h.client, h.storage, h.invoke);
    expect(h.client.active).toBe(active);
  });

  it('keeps no user for an install id of the wrong form', async () => {
    for (const id of [null, 'ABCDEF0123456789ABCDEF0123456789', kId.slice(1), 42]) {
      const h = setup('true', { get_crash_reporting_install_id: id });
      await h.client.start();
      expect(h.client.userId).toBeUndefined();
    }
  });

  it('sends scrubbed, redacted reports with the breadcrumbs, only while running', async () => {
    const h = setup(null);
    expect(h.client.capture(new Error('x'), 'error')).toBe(false);
    await h.client.start();
    h.client.addBreadcrumb({ category: 'fetch', data: { url: '/api/v1/search?q=plans&token=t', status_code: 200 } });
    h.client.capture(new TypeError('cannot read /home/ana/app/x.json'), 'unhandledrejection');
    expect(h.sent).toHaveLength(1);
    const [report] = h.sent;
    expect(report.exception).toEqual([{ type: 'TypeError', value: 'cannot read ~/app/x.json' }]);
    expect(report.breadcrumbs[0].data).toEqual({ url: '/api/v1/search?q=[REDACTED]&token=[REDACTED]', status_code: 200 });
    expect(report.user).toEqual({ id: kId });
    expect(report.tags).toEqual({ cohort: 'general' });
  });

  it('keeps only the newest breadcrumbs', async () => {
    const h = setup(null);
    await h.client.start();
    for (let i = 0; i < kMaxBreadcrumbs + 5; i += 1) h.client.addBreadcrumb({ category: 'c', message: String(i) });
    expect(h.client.breadcrumbs).toHaveLength(kMaxBreadcrumbs);
    expect(h.client.breadcrumbs[0].message).toBe('5');
  });
});

describe('crash reporting switch', () => {
  it.each([
    { wanted: true, answer: true, shown: true, active: true, notice: undefined, logged: undefined },
    { wanted: false, answer: false, shown: false, active: false, notice: undefined, logged: undefined },
    { wanted: true, answer: new Error('disk full'), shown: false, active: false, notice: "Couldn't update crash reporting", logged: undefined },
    {
      wanted: false,
      answer: new Error('disk full'),
      shown: false,
      active: false,
      notice: "Crash reporting is off for this session, but the setting couldn't be saved.",
      logged: 'crash reporting opt-out not saved',
    },
  ])('turning it $wanted with the program answering $answer', async ({ wanted, answer, shown, active, notice, logged }) => {
    const h = setup(wanted ? 'false' : 'true', { set_crash_reporting: answer });
    if (!wanted) await h.client.start();
    expect(await changePreference(h.client, h.invoke, wanted, h.notify, h.log)).toBe(shown);
    expect(h.client.active).toBe(active);
    expect(h.notices[0]).toBe(notice);
    expect(h.logs[0]).toBe(logged);
    expect(h.calls.find(([c]) => c === 'set_crash_reporting')?.[1]).toEqual({ enabled: wanted });
  });
});
