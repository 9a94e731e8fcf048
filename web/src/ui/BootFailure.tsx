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

// Shown when the page was opened at the program's bare address: the desktop bridge secret that
// lets the page reach the program is missing from it. The program runs on; adding the secret to
// this address starts the page without a reload.
export function MissingSecret() {
  return (
    <div className="boot-failure" role="alert" data-state="missing-secret">
      <div className="boot-failure-card">
        <div className="brand-name large">Kestrune</div>
        <h1>This address is missing its access key</h1>
        <p>
          Kestrune is running, but this page was opened without the <code>#ipc=…</code> part of its address, so it
          cannot reach the program.
        </p>
        <p>
          Open the full address Kestrune printed when it started (<code>http://127.0.0.1:&lt;port&gt;/#ipc=…</code>), or
          add <code>#ipc=</code> followed by the contents of <code>~/.kestrune/ipc.token</code> to the end of this
          address. The page starts as soon as the key is there.
        </p>
      </div>
    </div>
  );
}

// Shown when the program refused the access key this page was opened with: the address was cut
// short when it was copied (a wrapped terminal line leaves it so), or it is the address of another
// home's program. The program runs on and nothing failed; the right key starts the page without a
// reload.
export function WrongSecret() {
  return (
    <div className="boot-failure" role="alert" data-state="wrong-secret">
      <div className="boot-failure-card">
        <div className="brand-name large">Kestrune</div>
        <h1>This address's access key is not this Kestrune's</h1>
        <p>
          Kestrune is running, but it refused the <code>#ipc=…</code> key of this page's address: the address was
          cut short when it was copied, or it belongs to another run of Kestrune.
        </p>
        <p>
          Open the full address Kestrune printed when it started (<code>http://127.0.0.1:&lt;port&gt;/#ipc=…</code>), or
          add <code>#ipc=</code> followed by the contents of <code>~/.kestrune/ipc.token</code> to the end of this
          address. The page starts as soon as the right key is there.
        </p>
      </div>
    </div>
  );
}
