import { describe, expect, it } from 'vitest';
import type { Fields, Level } from '../log/log';
import { ApiClient, type ApiDeps } from './client';
import { ApiRequestError, kUiCapabilityRefused } from './errors';

type Answer = { status: number; body?: string; delayMs?: number } | Error;

// A program in miniature: desktop commands answer from a table, HTTP answers from a queue, and
// the clock moves by each answer's delay.
function harness(answers: Answer[], commands: Record<string, unknown | Error> = {}) {
  const table: Record<string, unknown | Error> = {
    get_api_base: 'http://127.0.0.1:4100',
    get_local_api_token: 'local-token',
    get_ui_capability: 'cap-1',
    ...commands,
  };
  const records: { level: Level; target: string; message: string; fields: Fields }[] = [];
  const sent: { url: string; headers: Record<string, string>; body?: string }[] = [];
  const invoked: string[] = [];
  const ended: ApiRequestError[] = [];
  let clock = 1000;
  const deps: ApiDeps = {
    invoke: async (command) => {
      invoked.push(command);
      const value = typeof table[command] === 'function' ? (table[command] as () => unknown)() : table[command];
      if (value instanceof Error) throw value;
      return value;
    },
    fetch: async (url, init) => {
      sent.push({ url, headers: init.headers as Record<string, string>, body: init.body as string | undefined });
      const answer = answers.shift();
      if (!answer) throw new Error('no answer queued');
      if (answer instanceof Error) throw answer;
      clock += answer.delayMs ?? 5;
      return new Response(answer.status === 204 ? null : (answer.body ?? ''), { status: answer.status });
    },
    log: (level, target, message, fields) => records.push({ level, target, message, fields }),
    now: () => clock,
    sessionToken: () => null,
    onSessionEnded: (error) => ended.push(error),
  };
  return { client: new ApiClient(deps), records, sent, invoked, ended, table };
}


describe('API requests', () => {
  it('sends the actor, local token and UI capability headers to the API base', async () => {
    const h = harness([{ status: 200, body: '{"active_project_id":null}' }]);
    const value = await h.client.request('GET', '/api/v1/internal/active-project');
    expect(value).toEqual({ active_project_id: null });
    expect(h.sent[0].url).toBe('http://127.0.0.1:4100/api/v1/internal/active-project');
    expect(h.sent[0].headers).toEqual({
      'Content-Type': 'application/json',
      'X-Kestrune-Actor': 'user',
      'X-Kestrune-Local-Token': 'local-token',
      'X-Kestrune-UI-Capability': 'cap-1',
    });
  });

  it('goes without a header the desktop side could not give, and asks again next time', async () => {
    const h = harness([{ status: 200, body: '{}' }, { status: 200, body: '{}' }], {
      get_local_api_token: new Error('state not managed'),
      get_ui_capability: '',
    });
    await h.client.request('GET', '/a');
    expect(h.sent[0].headers['X-Kestrune-Local-Token']).toBeUndefined();
    expect(h.sent[0].headers['X-Kestrune-UI-Capability']).toBeUndefined();
    expect(h.records.filter((r) => r.level === 'warn').map((r) => [r.target, r.message])).toEqual([
      ['ui::local-token', 'could not fetch local API token; proceeding without header'],
    ]);
    h.table.get_local_api_token = 'late-token';
    await h.client.request('GET', '/b');
    expect(h.sent[1].headers['X-Kestrune-Local-Token']).toBe('late-token');
  });

  it('refuses to guess a port when the API base is unknown, and asks again on the next request', async () => {
    const h = harness([{ status: 200, body: '[]' }], { get_api_base: new Error('API server has not bound yet') });
    await expect(h.client.request('GET', '/a')).rejects.toThrow('API server has not bound yet');
    expect(h.sent).toHaveLength(0);
    expect(h.records[0]).toMatchObject({ level: 'error', target: 'ui::api-base' });
    h.table.get_api_base = 'http://127.0.0.1:4200';
    await h.client.request('GET', '/a');
    expect(h.sent[0].url).toBe('http://127.0.0.1:4200/a');
  });

  it('asks the desktop side once for concurrent first requests', async () => {
    const h = harness([
      { status: 200, body: '1' },
      { status: 200, body: '2' },
    ]);
    await Promise.all([h.client.request('GET', '/a'), h.client.request('GET', '/b')]);
    expect(h.invoked.filter((c) => c === 'get_api_base')).toHaveLength(1);
    expect(h.invoked.filter((c) => c === 'get_local_api_token')).toHaveLength(1);
  });

  it.each([
    { what: 'no content', status: 204, body: undefined, value: undefined },
    { what: 'not JSON', status: 200, body: 'plain words', value: undefined },
    { what: 'a JSON body', status: 201, body: '{"ok":true}', value: { ok: true } },
  ])('reads the answer: $what', async ({ status, body, value }) => {
    const h = harness([{ status, body }]);
    expect(await h.client.request('POST', '/x', { body: { a: 1 } })).toEqual(value);
    expect(h.sent[0].body).toBe('{"a":1}');
  });

  it('logs a slow call and its completion', async () => {
    const h = harness([{ status: 200, body: '{}', delayMs: 2500 }]);
    await h.client.request('GET', '/slow');
    expect(h.records.map((r) => [r.level, r.message, r.fields.duration_ms])).toEqual([
      ['warn', 'slow API call', 2500],
      ['debug', 'API call complete', 2500],
    ]);
  });
});

describe('API failures', () => {
  const gateway = JSON.stringify({ error: { code: 'UPSTREAM', message: 'gateway error [RATE_LIMITED]: slow down' } });
  it.each([
    { what: 'server fault', status: 500, body: 'boom', level: 'error' },
    { what: 'gateway refusal', status: 502, body: gateway, level: 'warn' },
    { what: 'client error', status: 404, body: '{"error":{"code":"NOT_FOUND","message":"no"}}', level: 'warn' },
  ])('logs a $what at $level and throws ApiRequestError', async ({ status, body, level }) => {
    const h = harness([{ status, body }]);
    const failure = h.client.request('DELETE', '/api/v1/internal/task/7');
    await expect(failure).rejects.toBeInstanceOf(ApiRequestError);
    await expect(failure).rejects.toThrow(`API DELETE /api/v1/internal/task/7: ${status} ${body}`);
    expect(h.records).toEqual([
      {
        level,
        target: 'ui::api',
        message: 'API call failed',
        fields: { method: 'DELETE', path: '/api/v1/internal/task/7', status, duration_ms: 5, error: body },
      },
    ]);
  });

  it('does not log a status the caller expects', async () => {
    const h = harness([{ status: 409, body: 'taken' }]);
    await expect(h.client.request('PUT', '/pending-moves/1/confirm', { expected: [409] })).rejects.toMatchObject({ status: 409 });
    expect(h.records).toEqual([]);
  });

  it('logs a request that could not be sent', async () => {
    const h = harness([new TypeError('Failed to fetch')]);
    await expect(h.client.request('GET', '/x')).rejects.toThrow('Failed to fetch');
    expect(h.records[0]).toEqual({
      level: 'error',
      target: 'ui::api',
      message: 'API call network error',
      fields: { method: 'GET', path: '/x', error: 'Failed to fetch' },
    });
  });

  it.each([
    { status: 401, body: '', ends: true },
    { status: 403, body: '{"error":{"code":"SESSION_EXPIRED","message":"x"}}', ends: true },
    { status: 410, body: '{"error":{"code":"ACCOUNT_DELETED","message":"x"}}', ends: true },
    { status: 500, body: '{"error":{"code":"INTERNAL","message":"x"}}', ends: false },
    { status: 403, body: '', ends: false },
  ])('ends the session only for session errors ($status $body)', async ({ status, body, ends }) => {
    const h = harness([{ status, body }]);
    await expect(h.client.request('GET', '/account/me')).rejects.toBeInstanceOf(ApiRequestError);
    expect(h.ended.length > 0).toBe(ends);
  });
});

const kStaleCapability = { status: 403, body: JSON.stringify({ error: { code: 'FORBIDDEN', message: kUiCapabilityRefused } }) };

describe('capability-checked requests', () => {
  it("fetches a fresh capability after the program's capability refusal and repeats once", async () => {
    let issued = 0;
    const h = harness(
      [
        kStaleCapability,
        { status: 200, body: '{"ok":true}' },
      ],
      { get_ui_capability: () => `cap-${++issued}` },
    );
    expect(await h.client.requestWithCapability('PUT', '/receipts/r1/dismiss')).toEqual({ ok: true });
    expect(h.sent.map((s) => s.headers['X-Kestrune-UI-Capability'])).toEqual(['cap-1', 'cap-2']);
  });

  it.each([
    // Other refusals of the same status are not about the capability: a fresh one changes nothing.
    { what: 'a 403 with a text body', answers: [{ status: 403, body: 'forbidden' }], sends: 1 },
    { what: 'an empty 403', answers: [{ status: 403, body: '' }], sends: 1 },
    { what: 'a FORBIDDEN of another cause', answers: [{ status: 403, body: '{"error":{"code":"FORBIDDEN","message":"no active organization"}}' }], sends: 1 },
    { what: 'a read-only seat', answers: [{ status: 403, body: `{"error":{"code":"PROJECT_READ_ONLY","message":${JSON.stringify(kUiCapabilityRefused)}}}` }], sends: 1 },
    { what: 'a second capability refusal', answers: [kStaleCapability, kStaleCapability], sends: 2 },
  ])('gives up on $what', async ({ answers, sends }) => {
    const h = harness(answers);
    await expect(h.client.requestWithCapability('PUT', '/hook/1')).rejects.toMatchObject({ status: 403 });
    expect(h.sent).toHaveLength(sends);
  });
});

describe('paged reads', () => {
  it('reads every page with limit=500 and the cursor, joining the data in order', async () => {
    const h = harness([
      { status: 200, body: JSON.stringify({ data: [1, 2], has_more: true, next_cursor: 'c/1' }) },
      { status: 200, body: JSON.stringify({ data: [3], has_more: true, next_cursor: 'c2' }) },
      { status: 200, body: JSON.stringify({ data: [4], has_more: false, next_cursor: null }) },
    ]);
    expect(await h.client.readAllPages('/api/v1/internal/projects')).toEqual([1, 2, 3, 4]);
    expect(h.sent.map((s) => s.url.replace('http://127.0.0.1:4100', ''))).toEqual([
      '/api/v1/internal/projects?limit=500',
      '/api/v1/internal/projects?limit=500&after=c%2F1',
      '/api/v1/internal/projects?limit=500&after=c2',
    ]);
  });

  it('adds the limit after an existing query', async () => {
    const h = harness([{ status: 200, body: '{"data":[],"has_more":false}' }]);
    await h.client.readAllPages('/hooks?project_id=p');
    expect(h.sent[0].url).toBe('http://127.0.0.1:4100/hooks?project_id=p&limit=500');
  });

  it.each([
    { what: 'no cursor', pages: [{ data: [1], has_more: true }] },
    {
      what: 'a repeated cursor',
      pages: [
        { data: [1], has_more: true, next_cursor: 'a' },
        { data: [2], has_more: true, next_cursor: 'a' },
      ],
    },
  ])('stops with an error on more pages promised with $what', async ({ pages }) => {
    const h = harness(pages.map((p) => ({ status: 200, body: JSON.stringify(p) })));
    await expect(h.client.readAllPages('/x')).rejects.toThrow('more pages promised without a new cursor');
  });
});
