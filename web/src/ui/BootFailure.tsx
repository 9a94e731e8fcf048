// Shown in place of the boot splash when the program could not finish starting: the reason, and
// where to look next. The program exits shortly after.
export function BootFailure({ error }: { error: string }) {
  return (
    <div className="boot-failure" role="alert">
      <div className="boot-failure-card">
        <div className="brand-name large">Kestrune</div>
        <h1>Kestrune couldn't start</h1>
        <pre className="error-message">{error}</pre>
        <p className="muted">
          The program is closing. Its log explains what went wrong: the day's <code>kestrune.log</code> file under{' '}
          <code>~/.local/state/kestrune/logs</code>. Start Kestrune again once the cause is fixed.
        </p>
      </div>
    </div>
  );
}
