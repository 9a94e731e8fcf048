// The page's client of the local HTTP API.
//
// Every request URL is the API base address (asked of the desktop side once) followed by the
// path, with the headers the API's middleware checks: the actor, the local token and the UI
// capability when known, and the session's bearer token while signed in. Each call is timed and
// logged through the page's log; a failed call throws `ApiRequestError` unless nothing could be
// sent at all. Values the desktop side could not give are asked for again by the next request;
// the page never guesses a port.
import type { Fields, Level } from '../log/log';
import { errorText } from '../transport/invoke';
import { ApiRequestError, endsSession, isCapabilityRefusal, isGatewayRefusal } from './errors';
import { SharedValue } from './shared_value';

export const kSlowCallMs = 2000;
export const kPageSize = 500;

export interface ApiDeps {
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  log: (level: Level, target: string, message: string, fields: Fields) => void;
  now: () => number;
  // The session's bearer token while signed in.
  sessionToken: () => string | null;
  // An answer that ends the signed-in session (401, SESSION_EXPIRED, ACCOUNT_DELETED).
  onSessionEnded: (error: ApiRequestError) => void;
  // Each finished call, for crash-report breadcrumbs.
  onCall?: (call: { method: string; path: string; status: number | null; durationMs: number }) => void;
}

export interface RequestOptions {
  body?: unknown;
  // Statuses the caller handles itself: not logged as failures.
  expected?: readonly number[];
}

export interface Page<T> {
  data: T[];
  has_more: boolean;
  next_cursor?: string | null;
}

export class ApiClient {
  readonly base: SharedValue<string>;
  readonly localToken: SharedValue<string>;
  readonly capability: SharedValue<string>;

  constructor(private readonly deps: ApiDeps) {
    this.base = new SharedValue(async () => {
      try {
        const base = await deps.invoke('get_api_base');
        if (typeof base !== 'string' || base === '') throw new Error('get_api_base answered no address');
        return base;
      } catch (error) {
        deps.log('error', 'ui::api-base', 'get_api_base IPC failed in production; refusing to guess a port', {
          error: errorText(error),
        });
        throw error;
      }
    });
    this.localToken = new SharedValue(() =>
      this.optionalText('get_local_api_token', 'could not fetch local API token; proceeding without header'),
    );
    // An empty or non-text capability counts as none, and is not kept.
    this.capability = new SharedValue(() =>
      this.optionalText('get_ui_capability', 'could not fetch UI capability; proceeding without header'),
    );
  }

  // A header value the requests can go without: a failure is logged and asked again next time.
  private async optionalText(command: string, warning: string): Promise<string | undefined> {
    try {
      const value = await this.deps.invoke(command);
      return typeof value === 'string' && value !== '' ? value : undefined;
    } catch (error) {
      this.deps.log('warn', 'ui::local-token', warning, { error: errorText(error) });
      return undefined;
    }
  }

  async headers(): Promise<Record<string, string>> {
    const [token, capability] = await Promise.all([this.localToken.get(), this.capability.get()]);
    const headers: Record<string, string> = { 'Content-Type': 'application/json', 'X-Kestrune-Actor': 'user' };
    const session = this.deps.sessionToken();
    if (session) headers.Authorization = `Bearer ${session}`;
    if (token) headers['X-Kestrune-Local-Token'] = token;
    if (capability) headers['X-Kestrune-UI-Capability'] = capability;
    return headers;
  }

  async request<T = unknown>(method: string, path: string, options: RequestOptions = {}): Promise<T | undefined> {
    const { deps } = this;
    const base = await this.base.get();
    const headers = await this.headers();
    const init: RequestInit = { method, headers };
    if (options.body !== undefined) init.body = JSON.stringify(options.body);

    const start = deps.now();
    let response: Response;
    try {
      response = await deps.fetch(`${base}${path}`, init);
    } catch (error) {
      deps.log('error', 'ui::api', 'API call network error', { method, path, error: errorText(error) });
      deps.onCall?.({ method, path, status: null, durationMs: Math.floor(deps.now() - start) });
      throw error;
    }
    const duration_ms = Math.floor(deps.now() - start);
    deps.onCall?.({ method, path, status: response.status, durationMs: duration_ms });

    if (response.status < 200 || response.status > 299) {
      let body: string;
      try {
        body = await response.text();
      } catch {
        body = 'unknown error';
      }
      const { status } = response;
      if (!options.expected?.includes(status)) {
        const level: Level = status >= 500 && !isGatewayRefusal(body) ? 'error' : 'warn';
        deps.log(level, 'ui::api', 'API call failed', { method, path, status, duration_ms, error: body });
      }
      const error = new ApiRequestError(method, path, status, body);
      // A caller that expects the status handles it itself (the session restore refreshes first).
      if (!options.expected?.includes(status) && endsSession(status, body)) deps.onSessionEnded(error);
      throw error;
    }

    if (duration_ms > kSlowCallMs) deps.log('warn', 'ui::api', 'slow API call', { method, path, duration_ms });
    deps.log('debug', 'ui::api', 'API call complete', { method, path, status: response.status, duration_ms });
    if (response.status === 204) return undefined;
    const text = await response.text();
    try {
      return JSON.parse(text) as T;
    } catch {
      return undefined;
    }
  }

  // For the routes that check the UI capability: its refusal means the kept capability is stale
  // (the program made a new one), so it is fetched afresh and the request repeated once.
  async requestWithCapability<T = unknown>(method: string, path: string, options: RequestOptions = {}): Promise<T | undefined> {
    try {
      return await this.request<T>(method, path, options);
    } catch (error) {
      if (!isCapabilityRefusal(error)) throw error;
      this.capability.forget();
      return await this.request<T>(method, path, options);
    }
  }

  // Reads every page of a list route and joins their `data` in order.
  async readAllPages<T = unknown>(path: string, options: Omit<RequestOptions, 'body'> = {}): Promise<T[]> {
    const first = `${path}${path.includes('?') ? '&' : '?'}limit=${kPageSize}`;
    const items: T[] = [];
    const seen = new Set<string>();
    let target = first;
    for (;;) {
      const page = await this.request<Page<T>>('GET', target, options);
      if (!page || !Array.isArray(page.data)) throw new Error(`GET ${target}: the answer is not a page`);
      items.push(...page.data);
      if (!page.has_more) return items;
      const cursor = page.next_cursor;
      // A page that promises more without a new cursor would be read again forever.
      if (typeof cursor !== 'string' || cursor === '' || seen.has(cursor)) {
        throw new Error(`GET ${target}: more pages promised without a new cursor`);
      }
      seen.add(cursor);
      target = `${first}&after=${encodeURIComponent(cursor)}`;
    }
  }
}
