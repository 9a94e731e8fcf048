import { describe, expect, it } from 'vitest';
import { IpcError } from '../transport/invoke';
import { SignInFlow, signInBlocker, signInErrorWords } from './sign_in';

describe('signInErrorWords', () => {
  it.each([
    ['auth error: Timed out waiting for OAuth callback', 'The browser did not come back within five minutes. Try again.'],
    ['auth error: The sign-in provider did not answer: connect to a:1: refused', 'The sign-in service did not answer, so no browser tab was opened. Check the connection and try again.'],
    ['Sign-in was cancelled.', 'Sign-in was cancelled.'],
    ['auth error: Authorization failed: access_denied', 'Sign-in was cancelled in the browser.'],
    ['auth error: Authorization failed: server_error', 'Sign-in failed: Authorization failed: server_error'],
    ['auth error: id_token expired', "The sign-in service's answer had already expired. Check this machine's clock and try again."],
    ['Sign-in was interrupted by a sign-out. Please sign in again.', 'Sign-in was interrupted by a sign-out. Please sign in again.'],
    ['database error: disk I/O error', 'Sign-in failed: database error: disk I/O error'],
    // A refused token exchange gives the service's reason, never its raw answer.
    [
      'auth error: OAuth token endpoint returned 400 Bad Request: {"error":"invalid_grant","error_description":"The code has expired."}',
      'The sign-in service refused to complete the sign-in (400: The code has expired.). Try again.',
    ],
    ['auth error: OAuth token endpoint returned 401 Unauthorized: {"error":"invalid_client"}', 'The sign-in service refused to complete the sign-in (401: invalid_client). Try again.'],
    ['auth error: OAuth token endpoint returned 502 Bad Gateway: <html>oops</html>', 'The sign-in service refused to complete the sign-in (502). Try again.'],
  ])('%s', (text, words) => {
    expect(signInErrorWords(text)).toBe(words);
  });
});

describe('signInBlocker', () => {
  it.each([
    [{ healthKnown: false, clerkConfigured: false }, 'Checking whether sign-in is set up…'],
    [{ healthKnown: true, clerkConfigured: false }, expect.stringContaining('KESTRUNE_CLERK_FRONTEND_API')],
    [{ healthKnown: true, clerkConfigured: true }, null],
  ])('%o', (health, reason) => {
    expect(signInBlocker(health)).toEqual(reason);
  });
});

describe('SignInFlow', () => {
  it('waits while the command runs, then settles on its outcome', async () => {
    let settle: (ok: boolean) => void = () => {};
    const calls: string[] = [];
    const flow = new SignInFlow((command) => {
      calls.push(command);
      return new Promise((resolve, reject) => {
        settle = (ok) => (ok ? resolve(null) : reject(new IpcError(command, 'auth error: id_token expired')));
      });
    });
    const first = flow.start();
    expect(flow.current).toEqual({ status: 'waiting' });
    // A second press while the browser is open starts nothing.
    expect(await flow.start()).toBe(false);
    settle(false);
    expect(await first).toBe(false);
    expect(flow.current).toEqual({ status: 'failed', words: signInErrorWords('auth error: id_token expired') });
    const second = flow.start();
    settle(true);
    expect(await second).toBe(true);
    expect(flow.current).toEqual({ status: 'idle' });
    expect(calls).toEqual(['clerk_oauth_login', 'clerk_oauth_login']);
  });

  it('cancels only a sign-in under way, and the cancelled command settles it', async () => {
    const calls: string[] = [];
    let settle: () => void = () => {};
    const flow = new SignInFlow((command) => {
      calls.push(command);
      if (command === 'cancel_sign_in') {
        settle();
        return Promise.resolve(null);
      }
      return new Promise((_, reject) => (settle = () => reject(new IpcError(command, 'Sign-in was cancelled.'))));
    });
    await flow.cancel();
    expect(calls).toEqual([]);
    const started = flow.start();
    await flow.cancel();
    expect(await started).toBe(false);
    expect(flow.current).toEqual({ status: 'failed', words: 'Sign-in was cancelled.' });
    expect(calls).toEqual(['clerk_oauth_login', 'cancel_sign_in']);
  });
});
