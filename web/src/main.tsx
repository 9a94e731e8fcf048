// Page start: the crash client (when last known to be on), the theme, then nothing but the boot
// splash until the program says boot has finished. A failed boot shows why; a quit during boot
// leaves the splash up until the process ends. A page opened without its bridge secret, or with one
// the program refuses, says what its address lacks and starts as soon as the right secret is added.
import { StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { CrashClient, type CrashReport } from './crash/client';
import { installCrashCapture } from './crash/capture';
import { alignWithPreference, startFromRememberedFlag } from './crash/preference';
import { log } from './log/log';
import { createServices, type BootAlert } from './services';
import './styles.css';
import { forgetSecret, headlessTransport, secretArrives, takeSecret } from './transport/headless';
import { errorText, invoke, isKeyRefused, setTransport } from './transport/invoke';
import { App } from './ui/App';
import { showBusy } from './ui/busy';
import { BootFailure, MissingSecret, WrongSecret } from './ui/BootFailure';
import { StartSplash } from './ui/StartSplash';
import { readPagesKept, readStartProgress, startProgressText, type CopySample, type PagesKept } from './ui/start_progress';
import { applyTheme, themeChoice } from './ui/theme';

const storage = () => {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
};

function sendReport(report: CrashReport): void {
  const [exception] = report.exception;
  const crumbs = report.breadcrumbs.slice(-5).map((c) => `${c.category}${c.message ? `: ${c.message}` : ''}`);
  log('error', 'ui::crash-report', `page error: ${report.message}`, {
    error: exception ? `${exception.type}: ${exception.value}` : report.message,
    kind: report.extra.kind,
    release: report.release,
    breadcrumbs: crumbs,
  });
}

const crash = new CrashClient({ storage, invoke, send: sendReport, now: () => Date.now() });

const kStartProgressPollMs = 500;

// While boot runs, asks what the start is doing and, when a long step says so, shows it in the
// splash. The returned function ends the asking.
function followStartProgress(root: Root): () => void {
  let stopped = false;
  let first: CopySample | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const ask = async () => {
    let answer: unknown = null;
    try {
      answer = await invoke('get_start_progress');
    } catch {
      answer = null;
    }
    if (stopped) return;
    const progress = readStartProgress(answer);
    const now = Date.now();
    if (progress?.stage !== 'copying') first = null;
    else if (first === null) first = { atMs: now, copiedBytes: progress.copied_bytes ?? 0 };
    const text = startProgressText(progress, first, now);
    if (text) root.render(<StartSplash text={text} />);
    timer = setTimeout(ask, kStartProgressPollMs);
  };
  void ask();
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}

// What became of the start: the page runs (or shows why it cannot), or the program refused this
// page's bridge secret and the page waits for the right one.
type Started = 'done' | 'key-refused';

async function start(root: Root): Promise<Started> {
  invoke('get_theme_preference').then(
    (choice) => applyTheme(themeChoice(choice)),
    () => applyTheme('system'),
  );

  let alerts: BootAlert[];
  let pagesKept: PagesKept[];
  const stopFollowing = followStartProgress(root);
  try {
    const report = (await invoke<{ alerts?: BootAlert[]; pages_kept?: unknown }>('wait_for_boot')) ?? {};
    alerts = Array.isArray(report.alerts) ? report.alerts : [];
    pagesKept = readPagesKept(report.pages_kept);
  } catch (error) {
    stopFollowing();
    // A refused secret is not a failed start: the program runs, and its log is out of this page's
    // reach until the page holds the right key.
    if (isKeyRefused(error)) return 'key-refused';
    const text = errorText(error);
    if (text.includes('quitting')) {
      log('warn', 'ui::boot', 'quit requested during boot; the app is exiting');
      return 'done';
    }
    log('error', 'ui::boot', 'boot failed; the app is exiting', { error: text });
    root.render(<BootFailure error={text} />);
    return 'done';
  }

  stopFollowing();
  await alignWithPreference(crash, storage(), invoke);
  const services = createServices(crash);
  showBusy(services.queryClient, document.documentElement);
  services.shell.update({ alerts, pagesKept });
  void services.session.restore();
  root.render(
    <StrictMode>
      <App services={services} />
    </StrictMode>,
  );
  return 'done';
}

async function open(): Promise<void> {
  const root = createRoot(document.getElementById('root')!);
  let secret = takeSecret();
  if (!secret) {
    // Nothing reaches the program without the secret, not even the log: the page alone explains.
    applyTheme('system');
    root.render(<MissingSecret />);
    secret = await secretArrives();
  }
  let crashCaptured = false;
  for (;;) {
    setTransport(headlessTransport(secret));
    if (!crashCaptured) {
      await startFromRememberedFlag(crash, storage());
      installCrashCapture(crash);
      crashCaptured = true;
    }
    if ((await start(root)) === 'done') return;
    forgetSecret();
    applyTheme('system');
    root.render(<WrongSecret />);
    secret = await secretArrives();
  }
}

void open();
