import { describe, expect, it } from 'vitest';
import type { ApiClient } from './client';
import {
  kSessionKeyGoneWithCollection,
  kSessionKeyMissingReason,
  kSessionNeedsKeyring,
  kSessionNeedsKeyringNoBus,
  kSessionNeedsKeyringStarted,
  Session,
  storedSessionRefusal,
} from './session';

// A session whose stored token waits for the keyring: refused `locked` times, then handed over.
function sessionAfterUnlock(locked: number) {
  let asked = 0;
  const session = new Session({
    invoke: async (command) => {
      if (command !== 'get_session_token') return null;
      asked += 1;
      if (asked <= locked) throw new Error(`auth error: ${kSessionNeedsKeyring}`);
      return 'kept-session';
    },
    api: () => ({ request: async () => ({ email: 'dev@example.com' }) }) as unknown as ApiClient,
    log: () => {},
    sleep: () => Promise.resolve(),
    onSignedOut: () => {},
  });
  return { session, asked: () => asked };
}

describe('a session kept in a locked keyring', () => {
  it('says why it is out, then is taken back once the keyring hands the key over', async () => {
    const { session, asked } = sessionAfterUnlock(3);
    const states: string[] = [];
    session.subscribe(() => states.push(session.current.status === 'signed-out' ? `out: ${session.current.reason ?? ''}` : session.current.status));
    await session.restore();
    expect(session.current).toEqual({ status: 'signed-out', reason: kSessionNeedsKeyring });
    await expect.poll(() => session.current.status).toBe('signed-in');
    expect(session.current).toEqual({ status: 'signed-in', account: { email: 'dev@example.com' } });
    expect(session.bearer()).toBe('kept-session');
    expect(asked()).toBe(4);
    expect(states[0]).toBe(`out: ${kSessionNeedsKeyring}`);
  });
});

// A signed-in session whose keyring goes away: each `get_session_token` answers the next of `answers`
// (a string is the token, an Error the refusal).
function sessionWithAnswers(answers: (string | Error)[]) {
  const session = new Session({
    invoke: async (command) => {
      if (command !== 'get_session_token') return null;
      const next = answers.length > 1 ? answers.shift()! : answers[0];
      if (next instanceof Error) throw next;
      return next;
    },
    api: () => ({ request: async () => ({ email: 'dev@example.com' }) }) as unknown as ApiClient,
    log: () => {},
    sleep: () => Promise.resolve(),
    onSignedOut: () => {},
  });
  return session;
}

describe('a signed-in session whose keyring goes away', () => {
  it.each([
    // The keyring ended: said, and taken back once it is started again.
    [kSessionNeedsKeyringStarted, 'kept-session'],
    // Its collection deleted: said, and nothing asks again.
    [kSessionKeyGoneWithCollection, undefined],
  ])('%s', async (refusal, back) => {
    const answers: (string | Error)[] = ['kept-session', new Error(`auth error: ${refusal}`)];
    if (back) answers.push(new Error(`auth error: ${refusal}`), back);
    const session = sessionWithAnswers(answers);
    await session.restore();
    expect(session.current.status).toBe('signed-in');
    await session.recheck();
    if (!back) {
      expect(session.current).toEqual({ status: 'signed-out', reason: refusal });
      expect(session.bearer()).toBeNull();
      return;
    }
    await expect.poll(() => session.current.status).toBe('signed-in');
    expect(session.bearer()).toBe('kept-session');
  });

  it('stays signed in while the session opens, and on answers that say nothing of the keyring', async () => {
    const session = sessionWithAnswers(['kept-session', 'kept-session', new Error('database error: disk I/O error')]);
    await session.restore();
    await session.recheck();
    await session.recheck();
    expect(session.current).toEqual({ status: 'signed-in', account: { email: 'dev@example.com' } });
  });
});

describe('why a stored session cannot be taken up', () => {
  const inKeyring =
    'the key your session was sealed with is in the desktop keyring, which this run cannot reach: start Kestrune again with the keyring unlocked, or sign in again';
  it.each([
    // Where the program names the store that holds the sealing key, its words stand.
    [`auth error: decryption failed: ${inKeyring}`, inKeyring],
    ['auth error: decryption failed: the key your session was sealed with is not available here; sign in again', kSessionKeyMissingReason],
    [`auth error: ${kSessionNeedsKeyring}`, kSessionNeedsKeyring],
    [`auth error: ${kSessionNeedsKeyringNoBus}`, kSessionNeedsKeyringNoBus],
    [`auth error: ${kSessionNeedsKeyringStarted}`, kSessionNeedsKeyringStarted],
    [`auth error: ${kSessionKeyGoneWithCollection}`, kSessionKeyGoneWithCollection],
    [
      'auth error: decryption failed: the key your session was sealed with is in the desktop keyring, which this run cannot reach without a desktop session: start Kestrune in your desktop session, or sign in again',
      'the key your session was sealed with is in the desktop keyring, which this run cannot reach without a desktop session: start Kestrune in your desktop session, or sign in again',
    ],
    ['auth error: decryption failed: authentication tag mismatch (wrong key or altered data)', undefined],
    ['Auth DB not available', undefined],
  ])('%s', (refusal, reason) => {
    expect(storedSessionRefusal(refusal)).toBe(reason);
  });
});

describe('a sign-out in another tab of the page', () => {
  it('signs this tab out without asking the program again, once', async () => {
    const commands: string[] = [];
    let signedOut = 0;
    const session = new Session({
      invoke: async (command) => {
        commands.push(command);
        return command === 'get_session_token' ? 'kept-session' : null;
      },
      api: () => ({ request: async () => ({ email: 'dev@example.com' }) }) as unknown as ApiClient,
      log: () => {},
      sleep: () => Promise.resolve(),
      onSignedOut: () => {
        signedOut += 1;
      },
    });
    await session.restore();
    expect(session.current.status).toBe('signed-in');
    session.endedElsewhere();
    session.endedElsewhere();
    expect(session.current).toEqual({ status: 'signed-out' });
    expect(session.bearer()).toBeNull();
    expect(signedOut).toBe(1);
    expect(commands).toEqual(['get_session_token']);
  });
});
