// The signed-in session of the page: restored at start from the stored token, kept while the API
// accepts it, ended by the answers that say it is over (or by the program's session-expired
// event), and signed out on request. One restore runs at a time; a second request waits for it.
import type { Level } from '../log/log';
import { errorText } from '../transport/invoke';
import type { ApiClient } from './client';
import { ApiRequestError } from './errors';

export const kRestoreAttempts = 5;
// While the stored session waits for a locked keyring: how often the page asks for it again, and
// for how long (the program takes the key from the keyring once the developer unlocks it).
export const kKeyringRetryMs = 2000;
export const kKeyringRetries = 300;
// While signed in, how often the Account area asks whether this run can still open the session
// (its keyring may have ended, been locked or lost its collection since the session was taken up).
export const kSessionRecheckMs = 5000;
export const kLogoutBudgetMs = 3000;
// Written in local storage when this page signs out, so that its other tabs follow.
export const kSignedOutKey = 'kestrune_signed_out_at';

// Between attempts to reach the API: 250 ms doubled per attempt, at most 2 s.
export function restoreBackoffMs(attempt: number): number {
  return Math.min(250 * 2 ** attempt, 2000);
}

export interface Account {
  id?: string;
  email?: string;
  name?: string;
  [key: string]: unknown;
}

// Part of what the program answers for a stored session that the key of its run did not seal: the
// session stays stored, and the page says why it is out in `kSessionKeyMissingReason` when the
// program cannot tell which key sealed it, else in the program's words, which say where that key
// is kept and what brings the session back.
const kSessionKeyMissing = 'the key your session was sealed with is not available here';
export const kSessionKeyMissingReason = `sign in again: ${kSessionKeyMissing}`;
const kSealingKeyWhereabouts = /decryption failed: (the key your session was sealed with is in .*)$/;

// What the program answers when the keyring that holds the session's key is out of its run's reach:
// said to the developer as it stands.
export const kSessionNeedsKeyring =
  'your session needs the desktop keyring, which this run cannot reach: unlock it and Kestrune takes the session back, or sign in again';
// The same in a run with no desktop session (over SSH), which no unlock reaches: not asked again.
export const kSessionNeedsKeyringNoBus =
  'your session needs the desktop keyring, which this run cannot reach without a desktop session: start Kestrune in your desktop session, or sign in again';

// The same where no keyring serves the session bus (none started, or it ended): once one is
// started the program takes the key from it, so it is asked again.
export const kSessionNeedsKeyringStarted =
  'your session needs the desktop keyring, which is not running in this desktop session, so this run cannot open it: start the keyring (gnome-keyring-daemon) and Kestrune takes the session back, or sign in again';
// Where the keyring lost its collection: the key went with it, and only a new sign-in helps.
export const kSessionKeyGoneWithCollection =
  "the key your session was sealed with was kept in the desktop keyring's collection, which is gone: sign in again";

// Why a stored session cannot be taken up, from the program's refusal; undefined when it is none
// of the reasons the page words.
export function storedSessionRefusal(text: string): string | undefined {
  if (text.includes(kSessionKeyMissing)) return kSessionKeyMissingReason;
  for (const words of [kSessionNeedsKeyring, kSessionNeedsKeyringNoBus, kSessionNeedsKeyringStarted, kSessionKeyGoneWithCollection]) {
    if (text.includes(words)) return words;
  }
  return kSealingKeyWhereabouts.exec(text)?.[1];
}

// The refusals the same run can get over (the keyring unlocked, or started): asked again.
function comesBackInThisRun(reason: string): boolean {
  return reason === kSessionNeedsKeyring || reason === kSessionNeedsKeyringStarted;
}

export type SessionState =
  | { status: 'loading' }
  // `reason`: why a stored session could not be taken up, in the program's words.
  | { status: 'signed-out'; reason?: string }
  | { status: 'signed-in'; account: Account };

export interface SessionDeps {
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  api: () => ApiClient;
  log: (level: Level, target: string, message: string, fields?: Record<string, unknown>) => void;
  sleep: (ms: number) => Promise<void>;
  // Called after a sign-out, to drop every cached query and the selected project.
  onSignedOut: () => void;
}

export class Session {
  private state: SessionState = { status: 'loading' };
  private token: string | null = null;
  private restoring: Promise<void> | null = null;
  private listeners = new Set<() => void>();

  constructor(private readonly deps: SessionDeps) {}

  get current(): SessionState {
    return this.state;
  }
  bearer(): string | null {
    return this.token;
  }
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  restore(): Promise<void> {
    if (!this.restoring) {
      this.restoring = this.runRestore().finally(() => {
        this.restoring = null;
      });
    }
    return this.restoring;
  }

  // An answer said the session is over: only a signed-in page has anything to end.
  ended(): void {
    if (this.state.status === 'signed-in' || this.token) void this.signOut();
  }

  // Another tab of this page signed out: the program holds no session for any tab now, so this
  // one follows without asking the program again.
  endedElsewhere(): void {
    if (this.state.status !== 'signed-in' && !this.token) return;
    this.token = null;
    this.set({ status: 'signed-out' });
    this.deps.onSignedOut();
  }

  async signOut(): Promise<void> {
    if (this.token) {
      const abandon = new Promise<void>((resolve) => setTimeout(resolve, kLogoutBudgetMs));
      const logout = this.deps
        .api()
        .request('POST', '/api/v1/internal/account/logout', { expected: [401, 404] })
        .then(() => undefined)
        .catch(() => undefined);
      await Promise.race([logout, abandon]);
    }
    try {
      await this.deps.invoke('clear_session_token');
    } catch (error) {
      this.deps.log('warn', 'ui::auth', 'clear_session_token failed', { error: errorText(error) });
    }
    this.token = null;
    this.set({ status: 'signed-out' });
    this.deps.onSignedOut();
  }

  private async runRestore(): Promise<void> {
    let stored: unknown;
    try {
      stored = await this.deps.invoke('get_session_token');
    } catch (error) {
      const text = errorText(error);
      const reason = storedSessionRefusal(text);
      if (reason) {
        this.deps.log('warn', 'ui::auth', 'the stored session cannot be opened here', { error: text });
        this.set({ status: 'signed-out', reason });
        if (comesBackInThisRun(reason)) void this.askAgainOnceUnlocked();
        return;
      }
      this.deps.log('debug', 'ui::auth', 'no stored session', { error: text });
      this.set({ status: 'signed-out' });
      return;
    }
    if (typeof stored !== 'string' || stored === '') {
      this.set({ status: 'signed-out' });
      return;
    }
    this.token = stored;
    try {
      const account = await this.readAccount(true);
      this.set(account ? { status: 'signed-in', account } : { status: 'signed-out' });
    } catch (error) {
      // A transient failure keeps the session; the account shows up on the next restore.
      this.deps.log('warn', 'ui::auth', 'could not restore the session', { error: errorText(error) });
      this.set({ status: 'signed-in', account: {} });
    }
  }

  // While signed in: whether this run can still open the stored session. A refusal the page words
  // (the keyring ended, was locked or lost its collection) is said as at start, and a session the
  // same run can get back is asked for again; any other answer leaves the page as it is.
  async recheck(): Promise<void> {
    if (this.state.status !== 'signed-in' || this.restoring) return;
    let text: string;
    try {
      await this.deps.invoke('get_session_token');
      return;
    } catch (error) {
      text = errorText(error);
    }
    const reason = storedSessionRefusal(text);
    if (!reason || this.state.status !== 'signed-in' || this.restoring) return;
    this.deps.log('warn', 'ui::auth', 'the stored session cannot be opened here any more', { error: text });
    this.token = null;
    this.set({ status: 'signed-out', reason });
    if (comesBackInThisRun(reason)) void this.askAgainOnceUnlocked();
  }

  // The session comes back when the keyring is unlocked or started again: asked again until it does, the developer
  // signs in or out, or the retries run out. One loop at a time.
  private waitingForKeyring = false;
  private async askAgainOnceUnlocked(): Promise<void> {
    if (this.waitingForKeyring) return;
    this.waitingForKeyring = true;
    try {
      for (let attempt = 0; attempt < kKeyringRetries; attempt += 1) {
        await this.deps.sleep(kKeyringRetryMs);
        const now = this.state;
        if (now.status !== 'signed-out' || !now.reason || !comesBackInThisRun(now.reason)) return;
        let stored: unknown;
        try {
          stored = await this.deps.invoke('get_session_token');
        } catch {
          continue;
        }
        if (this.state.status !== 'signed-out') return;
        if (typeof stored !== 'string' || stored === '') {
          this.set({ status: 'signed-out' });
          return;
        }
        this.token = stored;
        const account = await this.readAccount(true).catch(() => ({}) as Account);
        this.set(account ? { status: 'signed-in', account } : { status: 'signed-out' });
        return;
      }
    } finally {
      this.waitingForKeyring = false;
    }
  }

  private async readAccount(mayRefresh: boolean): Promise<Account | null> {
    for (let attempt = 0; ; attempt += 1) {
      try {
        const account = await this.deps.api().request<Account>('GET', '/api/v1/internal/account/me', { expected: [401] });
        return account ?? {};
      } catch (error) {
        if (error instanceof ApiRequestError) {
          if (error.status !== 401) throw error;
          if (!mayRefresh) return null;
          const refreshed = await this.deps.invoke('refresh_session_token').catch(() => null);
          const token = typeof refreshed === 'string' ? refreshed : (refreshed as { token?: unknown } | null)?.token;
          if (typeof token !== 'string' || token === '') return null;
          this.token = token;
          return this.readAccount(false);
        }
        if (attempt + 1 >= kRestoreAttempts) throw error;
        await this.deps.sleep(restoreBackoffMs(attempt));
      }
    }
  }

  private set(state: SessionState): void {
    this.state = state;
    for (const listener of this.listeners) listener();
  }
}
