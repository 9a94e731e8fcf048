// Browser sign-in as the page runs it: one `clerk_oauth_login` at a time, its progress while the
// developer is in the browser, its Cancel (`cancel_sign_in`, which ends the program's wait for the
// browser), and its failure put in words. The command settles only when the sign-in has ended
// (tokens stored, or why not), so its promise is the progress.
import { errorText } from '../transport/invoke';
import { Store } from './store';

export type SignInProgress = { status: 'idle' } | { status: 'waiting' } | { status: 'failed'; words: string };

// Why the button cannot start a sign-in, or null when it can.
export function signInBlocker(health: { healthKnown: boolean; clerkConfigured: boolean }): string | null {
  if (!health.healthKnown) return 'Checking whether sign-in is set up…';
  if (!health.clerkConfigured) {
    return 'Sign-in is not set up on this machine: KESTRUNE_CLERK_FRONTEND_API must name your sign-in service by an https address (or an http address on this machine).';
  }
  return null;
}

const kKnownFailures: [RegExp, string][] = [
  [/^auth error: Timed out waiting for OAuth callback$/, 'The browser did not come back within five minutes. Try again.'],
  [/^auth error: The sign-in provider did not answer: /, 'The sign-in service did not answer, so no browser tab was opened. Check the connection and try again.'],
  [/^Sign-in was cancelled\.$/, 'Sign-in was cancelled.'],
  [/^auth error: Authorization failed: access_denied$/, 'Sign-in was cancelled in the browser.'],
  [/^auth error: Failed to open browser: /, "Kestrune couldn't open your browser."],
  [/^auth error: No free loopback port for OAuth callback$/, 'Ports 53682 to 53686 are all in use, so the browser has nowhere to return to.'],
  [/^auth error: id_token expired$/, "The sign-in service's answer had already expired. Check this machine's clock and try again."],
  [/^Sign-in was interrupted by a sign-out\./, 'Sign-in was interrupted by a sign-out. Please sign in again.'],
  [/^Clerk frontend API is not configured$/, 'Sign-in is not set up on this machine.'],
  [/^OAuth client ID is not configured$/, 'Sign-in is not set up on this machine: no OAuth client id.'],
];

const kRefusedExchange = /^auth error: OAuth token endpoint returned (\d{3})[^:]*: ([\s\S]*)$/;

// The reason a refusing sign-in service gave in its answer (the OAuth error members), never the
// answer's raw text.
function refusalReason(body: string): string | null {
  try {
    const parsed: unknown = JSON.parse(body);
    if (parsed === null || typeof parsed !== 'object') return null;
    const { error, error_description: description } = parsed as Record<string, unknown>;
    if (typeof description === 'string' && description.trim()) return description.trim();
    if (typeof error === 'string' && error.trim()) return error.trim();
  } catch {
    // Not JSON: nothing of it is shown.
  }
  return null;
}

// The failure of a sign-in as the developer reads it; texts without words of their own are shown
// as the program wrote them, without the error's category prefix.
export function signInErrorWords(text: string): string {
  for (const [pattern, words] of kKnownFailures) if (pattern.test(text)) return words;
  const refused = kRefusedExchange.exec(text);
  if (refused) {
    const reason = refusalReason(refused[2]);
    return `The sign-in service refused to complete the sign-in (${refused[1]}${reason ? `: ${reason}` : ''}). Try again.`;
  }
  return `Sign-in failed: ${text.replace(/^auth error: /, '')}`;
}

// Whether the words say the developer ended the sign-in, rather than that it failed.
export function isCancelledSignIn(words: string): boolean {
  return words === 'Sign-in was cancelled.' || words === 'Sign-in was cancelled in the browser.';
}

export class SignInFlow extends Store<SignInProgress> {
  constructor(private readonly invoke: (command: string) => Promise<unknown>) {
    super({ status: 'idle' });
  }

  async start(): Promise<boolean> {
    if (this.current.status === 'waiting') return false;
    this.set({ status: 'waiting' });
    try {
      await this.invoke('clerk_oauth_login');
      this.set({ status: 'idle' });
      return true;
    } catch (error) {
      this.set({ status: 'failed', words: signInErrorWords(errorText(error)) });
      return false;
    }
  }

  // Ends the sign-in under way; its command then settles as cancelled.
  async cancel(): Promise<void> {
    if (this.current.status !== 'waiting') return;
    try {
      await this.invoke('cancel_sign_in');
    } catch (error) {
      this.set({ status: 'failed', words: signInErrorWords(errorText(error)) });
    }
  }
}
