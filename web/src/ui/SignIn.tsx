// The sign-in controls: the button of the Account card (with its progress, its failure in words,
// or why it cannot be used) and the banner that says a session has ended.
import { useServices } from '../services';
import { invoke } from '../transport/invoke';
import { SignInFlow, signInBlocker } from './sign_in';
import { useObservable } from './store';

// One sign-in at a time for the whole page, whichever control started it.
const signInFlow = new SignInFlow((command) => invoke(command));

export function SignInButton({ label = 'Sign in' }: { label?: string }) {
  const { shell } = useServices();
  const health = useObservable(shell);
  const progress = useObservable(signInFlow);
  const blocker = signInBlocker(health);
  const waiting = progress.status === 'waiting';
  return (
    <div className="sign-in" data-sign-in={progress.status}>
      <button type="button" className="button" disabled={blocker !== null || waiting} title={blocker ?? undefined} onClick={() => void signInFlow.start()}>
        {waiting ? 'Waiting for the browser…' : label}
      </button>
      {blocker && health.healthKnown ? <p className="muted small sign-in-blocked">{blocker}</p> : null}
      {waiting ? (
        <button type="button" className="button secondary sign-in-cancel" onClick={() => void signInFlow.cancel()}>
          Cancel
        </button>
      ) : null}
      {waiting ? (
        <p className="muted small" role="status">
          Kestrune asks the sign-in service first, then opens it in your browser: finish signing in there. This page updates when you are done.
        </p>
      ) : null}
      {progress.status === 'failed' ? (
        <p className="warn-text small sign-in-error" role="alert">
          {progress.words}
        </p>
      ) : null}
    </div>
  );
}

export function SessionExpiredBanner() {
  const { shell } = useServices();
  const { sessionExpired } = useObservable(shell);
  if (!sessionExpired) return null;
  return (
    <div className="banner session-expired" role="alert">
      <span>Your session has ended. Team sync and the gateway are paused until you sign in again.</span>
      <SignInButton label="Sign in again" />
      <button type="button" className="link" onClick={() => shell.update({ sessionExpired: false })}>
        Dismiss
      </button>
    </div>
  );
}
