// Account and projects: the session, appearance, crash reporting and updates; the project list
// with selection, activation and creation.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { apiErrorMessage } from '../../api/errors';
import { kSessionRecheckMs } from '../../api/session';
import { changePreference } from '../../crash/preference';
import { log } from '../../log/log';
import type { ListedProject } from '../../project/guard';
import { kNoFolderText, watchingStoppedText } from '../../project/selection';
import { kProjectsPath } from '../../project/paths';
import { useServices } from '../../services';
import { commandErrorMessage, invoke } from '../../transport/invoke';
import { Card, EmptyState, PanelHeader, QueryState, Row, StatusDot, Tabs, usePanelTab } from '../common';
import { notify } from '../notices';
import { useApiList, useSelectedProject } from '../queries';
import { useObservable } from '../store';
import { applyTheme, type ThemeChoice, themeChoice } from '../theme';
import { AccountIdentityCard } from './AccountIdentity';
import { SignInButton } from '../SignIn';
import { LinkFolderButton } from './ProjectFolder';
import { UpdatesCard } from './UpdatesCard';

const kChangeNotSaved = "The change wasn't saved. Try again or check the logs.";

function SessionCard() {
  const { session, selection } = useServices();
  const state = useObservable(session);
  const { stopped } = useObservable(selection);
  const signedIn = state.status === 'signed-in';
  // "Signed in" is said only while this run can open the session: its keyring may go away.
  useEffect(() => {
    if (!signedIn) return undefined;
    void session.recheck();
    const timer = window.setInterval(() => void session.recheck(), kSessionRecheckMs);
    return () => window.clearInterval(timer);
  }, [session, signedIn]);
  return (
    <Card title="Account">
      {state.status === 'loading' ? <p className="muted">Checking your session…</p> : null}
      {state.status === 'signed-out' ? (
        <>
          {state.reason ? (
            <p className="session-reason" role="status">
              {state.reason[0].toUpperCase() + state.reason.slice(1)}.
            </p>
          ) : null}
          {stopped ? (
            <p className="warn-text watching-stopped" role="status">
              {watchingStoppedText(stopped)}
            </p>
          ) : null}
          <p className="signed-out-words">
            {/* Beside a reason the session is kept, only this run cannot open it. */}
            {state.reason ? 'This run is not signed in.' : 'You are not signed in.'} Kestrune works fully on this machine once a project is
            selected; signing in adds team sync and the gateway.
          </p>
          <SignInButton />
        </>
      ) : null}
      {state.status === 'signed-in' ? (
        <>
          <Row label="Signed in as">{String(state.account.email ?? state.account.name ?? 'your account')}</Row>
          <button type="button" className="button secondary" onClick={() => void session.signOut()}>
            Sign out
          </button>
        </>
      ) : null}
    </Card>
  );
}

function SignedInIdentity() {
  const { session } = useServices();
  const state = useObservable(session);
  return state.status === 'signed-in' ? <AccountIdentityCard /> : null;
}

function SessionCards() {
  return (
    <>
      <SessionCard />
      <SignedInIdentity />
    </>
  );
}

function AppearanceCard() {
  const stored = useQuery({ queryKey: ['theme'], queryFn: async () => themeChoice(await invoke('get_theme_preference')) });
  const client = useQueryClient();
  const change = useMutation({
    mutationFn: async (choice: ThemeChoice) => themeChoice(await invoke('set_theme_preference', { preference: choice })),
    onSuccess: (choice) => {
      applyTheme(choice);
      client.setQueryData(['theme'], choice);
    },
    onError: (error) => notify('error', "Couldn't change the theme", { description: commandErrorMessage(error) }),
  });
  const current = change.isPending ? change.variables : (stored.data ?? 'system');
  return (
    <Card title="Appearance">
      <div className="segmented" role="radiogroup" aria-label="Theme">
        {(['system', 'light', 'dark'] as const).map((choice) => (
          <button
            key={choice}
            type="button"
            role="radio"
            aria-checked={current === choice}
            className={current === choice ? 'segment active' : 'segment'}
            onClick={() => change.mutate(choice)}
          >
            {choice === 'system' ? 'System' : choice === 'light' ? 'Light' : 'Dark'}
          </button>
        ))}
      </div>
      <p className="muted small">System follows your desktop's light or dark setting.</p>
    </Card>
  );
}

function CrashReportingCard() {
  const { crash } = useServices();
  // What the developer chose here; until then the program's stored preference.
  const [chosen, setChosen] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  const installId = useQuery({ queryKey: ['install-id'], queryFn: () => invoke<string | null>('get_crash_reporting_install_id'), retry: false });
  const preference = useQuery({ queryKey: ['crash-reporting'], queryFn: () => invoke<boolean>('get_crash_reporting'), retry: false });
  // Without an address nothing is sent whatever the preference: the switch then shows off and
  // cannot be turned on. A program that cannot say keeps the switch as the page's client has it.
  const address = useQuery({ queryKey: ['crash-report-address'], queryFn: () => invoke<boolean>('get_crash_reporting_has_address'), retry: false });
  const noAddress = address.data === false;
  const stored = typeof preference.data === 'boolean' ? preference.data : preference.isError ? crash.active : null;
  const enabled = chosen ?? stored;
  // No state is shown before it is known: a switch drawn on a guess flips under the developer's eyes.
  const known = enabled !== null && !address.isPending;
  const toggle = async () => {
    setBusy(true);
    const wanted = !enabled;
    setChosen(wanted);
    const shown = await changePreference(crash, invoke, wanted, (kind, title) => notify(kind, title), log);
    setChosen(shown);
    setBusy(false);
  };
  return (
    <Card title="Crash reporting">
      {known ? (
        <label className="switch-row">
          <input type="checkbox" role="switch" checked={enabled && !noAddress} disabled={busy || noAddress} onChange={() => void toggle()} />
          <span>Send crash reports</span>
        </label>
      ) : (
        <p className="muted crash-reporting-reading" role="status">
          Reading the crash-reporting setting…
        </p>
      )}
      {noAddress ? (
        <p className="muted small crash-reporting-no-address">
          No crash-report address is set up on this machine (SENTRY_DSN), so no report is sent.
        </p>
      ) : null}
      <p className="muted small">
        Reports carry an anonymous install id; home folders, paths and secrets in addresses are removed before anything leaves.
      </p>
      {typeof installId.data === 'string' ? (
        <p className="muted small">
          Install id <code>{installId.data}</code>
        </p>
      ) : null}
    </Card>
  );
}

function reachLabel(reach: string | null | undefined): string | null {
  if (reach === 'orphan') return 'No folder';
  if (reach === 'unreachable') return 'Folder missing';
  return null;
}

function NewProjectForm() {
  const { api, selection } = useServices();
  const client = useQueryClient();
  const nameRef = useRef<HTMLInputElement>(null);
  const [name, setName] = useState('');
  useEffect(() => {
    const focus = () => nameRef.current?.focus();
    window.addEventListener('kestrune:new-project', focus);
    return () => window.removeEventListener('kestrune:new-project', focus);
  }, []);
  const create = useMutation({
    mutationFn: () => api.request<Record<string, unknown>>('POST', '/api/v1/internal/project', { body: { name: name.trim(), goal_statement: '' } }),
    onSuccess: (project) => {
      void client.invalidateQueries({ queryKey: ['projects'] });
      if (project && typeof project.id === 'string') void selection.select(project.id, String(project.name ?? project.id));
      setName('');
    },
    onError: (error) => notify('error', kChangeNotSaved, { description: apiErrorMessage(error) }),
  });
  return (
    <form
      className="inline-form"
      onSubmit={(event) => {
        event.preventDefault();
        if (name.trim()) create.mutate();
      }}
    >
      <input
        ref={nameRef}
        className="input"
        placeholder="New project name"
        aria-label="New project name"
        value={name}
        onChange={(event) => setName(event.target.value)}
      />
      <button type="submit" className="button" disabled={!name.trim() || create.isPending}>
        Create
      </button>
    </form>
  );
}

function OpenByIdForm() {
  const { selection } = useServices();
  const [id, setId] = useState('');
  return (
    <form
      className="inline-form"
      onSubmit={(event) => {
        event.preventDefault();
        const trimmed = id.trim();
        if (trimmed) void selection.select(trimmed, trimmed);
        setId('');
      }}
    >
      <input className="input" placeholder="Project id" aria-label="Project id" value={id} onChange={(event) => setId(event.target.value)} />
      <button type="submit" className="button secondary" disabled={!id.trim()}>
        Select
      </button>
    </form>
  );
}

function ProjectsTab() {
  const { selection } = useServices();
  const selected = useSelectedProject();
  const projects = useApiList<ListedProject>(['projects'], kProjectsPath);
  // Active and linked: nothing to activate, and a folder to link is another one.
  const selectedIsActive =
    !!selected.id && selected.activated === selected.id && !selected.activationError && !selected.activating && !selected.noFolder;
  return (
    <div className="stack">
      <Card
        title="Selected project"
        aside={selected.id ? <StatusDot tone={selected.activationError ? 'warn' : selected.activated === selected.id ? 'ok' : 'idle'} /> : undefined}
      >
        {selected.id ? (
          <>
            <Row label="Project">{selected.name ?? selected.id}</Row>
            <Row label="Id"><code>{selected.id}</code></Row>
            {selected.noFolder ? (
              <p className="small project-no-folder" role="status">
                {kNoFolderText} Link its folder and Kestrune watches it for your agents.
              </p>
            ) : null}
            {selected.activationError ? (
              <p className="warn-text small" role="status">
                Couldn't activate: {selected.activationError}
              </p>
            ) : null}
            <div className="button-row">
              {selected.noFolder || selectedIsActive ? null : (
                <button type="button" className="button" onClick={() => void selection.activate(selected.id!, true)}>
                  Activate
                </button>
              )}
              <LinkFolderButton projectId={selected.id} label={selectedIsActive ? 'Link another folder…' : undefined} />
              <button type="button" className="button secondary" onClick={() => void selection.clear()}>
                Clear selection
              </button>
            </div>
          </>
        ) : (
          <>
            {selected.stopped ? (
              <p className="warn-text watching-stopped" role="status">
                {watchingStoppedText(selected.stopped)}
              </p>
            ) : null}
            <p className="muted">No project selected. Pick one below; Kestrune then watches its folder for your agents.</p>
          </>
        )}
      </Card>
      <Card title="Projects">
        <QueryState query={projects} what="projects">
          {(items) =>
            items.length === 0 ? (
              <EmptyState title="No projects yet">Create one below, or register a folder from an agent.</EmptyState>
            ) : (
              <ul className="records">
                {items.map((project) => (
                  <li key={project.id} className={project.id === selected.id ? 'record selectable selected' : 'record selectable'}>
                    <button
                      type="button"
                      className="record-button"
                      onClick={() =>
                        void (project.reach === 'orphan'
                          ? selection.selectWithoutFolder(project.id, project.name ?? project.id)
                          : selection.select(project.id, project.name ?? project.id))
                      }
                    >
                      <span className="record-title">{project.name ?? project.id}</span>
                      {reachLabel(project.reach) ? <span className="badge warn">{reachLabel(project.reach)}</span> : null}
                    </button>
                  </li>
                ))}
              </ul>
            )
          }
        </QueryState>
        <div className="subsection">
          <h3>New project</h3>
          <NewProjectForm />
        </div>
        <div className="subsection">
          <h3>Select by id</h3>
          <OpenByIdForm />
        </div>
      </Card>
    </div>
  );
}

export function AccountPanel() {
  const [tab, setTab] = usePanelTab('account-auth', 'account');
  return (
    <div className="panel">
      <PanelHeader title="Account" subtitle="Your session, projects and preferences." />
      <Tabs
        tabs={[
          { id: 'account', label: 'Account', hint: 'Ctrl 0' },
          { id: 'projects', label: 'Projects', hint: 'Ctrl P' },
        ]}
        active={tab}
        onSelect={setTab}
      />
      {tab === 'projects' ? (
        <ProjectsTab />
      ) : (
        <div className="grid">
          <SessionCards />
          <AppearanceCard />
          <CrashReportingCard />
          <UpdatesCard />
        </div>
      )}
    </div>
  );
}
