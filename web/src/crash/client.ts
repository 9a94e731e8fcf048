// The page's own crash reporting: uncaught errors and render failures of the page, with the last
// breadcrumbs (clicks, API calls, panel changes, console warnings), scrubbed and redacted here and
// handed to the program as one error record of its log, which files it and passes it to the
// program's crash reporting under the same preference. Nothing is sent anywhere else.
//
// The client runs only while the preference is on; the page remembers the last known preference
// in local storage so that it can start before boot has answered.
import { redactValue } from './redact';
import { scrubText, scrubValue } from './scrub';

export const kCrashFlagKey = 'kestrune_crash_reporting';
export const kMaxBreadcrumbs = 100;
// A page stuck in an error loop must not flood the program's log.
export const kMaxReportsPerPage = 20;
export const kRelease = 'kestrune@1.0.8';

export interface Breadcrumb {
  category: string;
  message?: string;
  data?: Record<string, unknown>;
  timestamp: number;
}

export interface CrashReport {
  message: string;
  exception: { type: string; value: string }[];
  extra: Record<string, unknown>;
  contexts: Record<string, unknown>;
  breadcrumbs: Breadcrumb[];
  tags: Record<string, string>;
  release: string;
  environment: string;
  user?: { id: string };
}

export interface Storage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface CrashDeps {
  storage: () => Storage | null;
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  send: (report: CrashReport) => void;
  now: () => number;
}

const clean = <T>(value: T): T => redactValue(scrubValue(value)) as T;
const cleanText = (text: string) => redactValue(scrubText(text)) as string;

// Before a breadcrumb is kept: scrub its message and data, then redact its addresses.
export function prepareBreadcrumb(crumb: Breadcrumb): Breadcrumb {
  return {
    ...crumb,
    message: crumb.message === undefined ? undefined : cleanText(crumb.message),
    data: crumb.data === undefined ? undefined : clean(crumb.data),
  };
}

// Before a report leaves the page, on a copy: every text it carries.
export function prepareReport(report: CrashReport): CrashReport {
  return {
    ...report,
    message: cleanText(report.message),
    exception: report.exception.map((e) => ({ type: e.type, value: cleanText(e.value) })),
    extra: clean(report.extra),
    contexts: clean(report.contexts),
    breadcrumbs: report.breadcrumbs.map(prepareBreadcrumb),
  };
}

export function isInstallId(value: unknown): value is string {
  return typeof value === 'string' && /^[0-9a-f]{32}$/.test(value);
}

export function readCrashFlag(storage: Storage | null): boolean {
  try {
    return storage?.getItem(kCrashFlagKey) === 'true';
  } catch {
    return false;
  }
}

export class CrashClient {
  private running = false;
  private crumbs: Breadcrumb[] = [];
  private user: { id: string } | undefined;
  private reports = 0;

  constructor(private readonly deps: CrashDeps) {}

  get active(): boolean {
    return this.running;
  }
  get breadcrumbs(): readonly Breadcrumb[] {
    return this.crumbs;
  }
  get userId(): string | undefined {
    return this.user?.id;
  }

  async start(): Promise<void> {
    this.store(true);
    this.crumbs = [];
    this.running = true;
    await this.refreshUser();
  }

  stop(): void {
    this.store(false);
    this.running = false;
    this.user = undefined;
    this.crumbs = [];
  }

  // The scope's user is the install id when the program has a well-formed one, else nobody.
  async refreshUser(): Promise<void> {
    try {
      const id = await this.deps.invoke('get_crash_reporting_install_id');
      this.user = this.running && isInstallId(id) ? { id } : undefined;
    } catch {
      this.user = undefined;
    }
  }

  remember(flag: boolean): void {
    this.store(flag);
  }

  addBreadcrumb(crumb: Omit<Breadcrumb, 'timestamp'>): void {
    if (!this.running) return;
    this.crumbs.push(prepareBreadcrumb({ ...crumb, timestamp: this.deps.now() }));
    if (this.crumbs.length > kMaxBreadcrumbs) this.crumbs.splice(0, this.crumbs.length - kMaxBreadcrumbs);
  }

  // Reports an error; false when reporting is off or this page has reported enough.
  capture(error: unknown, kind: string, extra: Record<string, unknown> = {}): boolean {
    if (!this.running || this.reports >= kMaxReportsPerPage) return false;
    this.reports += 1;
    const type = error instanceof Error ? error.name : typeof error;
    const value = error instanceof Error ? error.message : String(error);
    const report: CrashReport = {
      message: value,
      exception: [{ type, value }],
      extra: { kind, ...extra },
      contexts: { page: { url: typeof location === 'undefined' ? '' : location.href } },
      breadcrumbs: [...this.crumbs],
      tags: { cohort: 'general' },
      release: kRelease,
      environment: 'production',
      user: this.user,
    };
    this.deps.send(prepareReport(report));
    return true;
  }

  private store(flag: boolean): void {
    try {
      this.deps.storage()?.setItem(kCrashFlagKey, flag ? 'true' : 'false');
    } catch {
      // Without storage the page just starts without a client next time.
    }
  }
}
