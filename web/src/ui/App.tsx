// The application frame: the panel switcher, the project bar, the main area with one panel at a
// time under an error boundary, banners and notices; plus the start-up work of the first render
// (health status, window events, the program's comings and goings, a check of the remembered
// project).
import { QueryClientProvider } from '@tanstack/react-query';
import { Suspense, useEffect } from 'react';
import { ApiRequestError, apiErrorMessage } from '../api/errors';
import { followProgramConnection } from '../live/connection';
import { subscribeWindowEvents } from '../live/events';
import { followOtherTabs } from '../live/other_tabs';
import { guardSelection, type ListedProject } from '../project/guard';
import { type ActiveProject, kActiveProjectPath } from './active_project';
import { kProjectsPath } from '../project/paths';
import { log } from '../log/log';
import { ServicesContext, type Services } from '../services';
import { commandErrorMessage, invoke } from '../transport/invoke';
import { notify } from './notices';
import { Notices } from './Notices';
import { ShellDialogs } from './ShellDialogs';
import { UpdateBanner } from './UpdateBanner';
import { SessionExpiredBanner } from './SignIn';
import { sidecarAfterHealth } from './status';
import { ErrorBoundary } from './ErrorBoundary';
import { viewLoader } from './view_loader';
import { kPanels } from './panels';
import { isEditableTarget, type PanelId, shortcutFor } from './shortcuts';
import { useObservable } from './store';
import { ProjectBar } from './ProjectBar';
import { Dashboard } from './panels/Dashboard';
import { PhasePlanner } from './panels/PhasePlanner';
import { TaskManager } from './panels/TaskManager';
import { AccountPanel } from './panels/AccountPanel';
import { SearchPanel } from './panels/SearchPanel';
import { Vazaruzuva } from './panels/Vazaruzuva';
import { pagesKeptText, pagesKeptTitle } from './start_progress';

// A view's code is fetched from the program when it is first shown, and again after a failed fetch.
const SpecPanel = viewLoader(() => import('./panels/SpecPanel'));
const Logs = viewLoader(() => import('./panels/Logs'));
const Topology = viewLoader(() => import('./panels/Topology'));
const ProjectImport = viewLoader(() => import('./panels/ProjectImport'));
const OrganizationPanel = viewLoader(() => import('./panels/OrganizationPanel'));
const HooksPanel = viewLoader(() => import('./panels/HooksPanel'));
const ActivityPanel = viewLoader(() => import('./panels/ActivityPanel'));
const AgentsPanel = viewLoader(() => import('./panels/AgentsPanel'));
const ChangesPanel = viewLoader(() => import('./panels/ChangesPanel'));
const ProjectsPanel = viewLoader(() => import('./panels/ProjectsPanel'));
const PolicyView = viewLoader(() => import('./panels/PolicyView'));
const Receipts = viewLoader(() => import('./panels/Receipts'));
const DriftPanel = viewLoader(() => import('./panels/DriftPanel'));
const HistoryPanel = viewLoader(() => import('./panels/HistoryPanel'));

function PanelView({ panel }: { panel: PanelId }) {
  switch (panel) {
    case 'dashboard':
      return <Dashboard />;
    case 'spec-editor':
      return <SpecPanel />;
    case 'phase-planner':
      return <PhasePlanner />;
    case 'task-manager':
      return <TaskManager />;
    case 'logs':
      return <Logs />;
    case 'topology':
      return <Topology />;
    case 'account-auth':
      return <AccountPanel />;
    case 'search':
      return <SearchPanel />;
    case 'vazaruzuva':
      return <Vazaruzuva />;
    case 'project-import':
      return <ProjectImport />;
    case 'organization':
      return <OrganizationPanel />;
    case 'hooks':
      return <HooksPanel />;
    case 'activity':
      return <ActivityPanel />;
    case 'agents':
      return <AgentsPanel />;
    case 'changes':
      return <ChangesPanel />;
    case 'projects':
      return <ProjectsPanel />;
    case 'policy':
      return <PolicyView />;
    case 'receipts':
      return <Receipts />;
    case 'drift':
      return <DriftPanel />;
    case 'history':
      return <HistoryPanel />;
  }
}

async function loadHealth(services: Services): Promise<void> {
  const sidecarWhenAsked = services.shell.current.sidecar;
  try {
    const health = (await invoke<Record<string, unknown>>('get_health_status')) ?? {};
    services.shell.update({
      healthKnown: true,
      healthError: null,
      gatewayConfigured: health.gateway_configured === true,
      clerkConfigured: health.clerk_configured === true,
      sidecar: sidecarAfterHealth(health.sidecar_status, sidecarWhenAsked, services.shell.current.sidecar, health.sidecar_reason),
    });
  } catch (error) {
    services.shell.update({ healthKnown: true, healthError: commandErrorMessage(error), gatewayConfigured: false });
  }
}

// A page that remembers no project shows the one the program watches: it activates the project
// that was active when it stopped by itself, before any page opens.
async function adoptProgramsProject(services: Services): Promise<void> {
  try {
    const active = await services.api.request<ActiveProject>('GET', kActiveProjectPath);
    const id = active?.active_project_id;
    if (!id || services.selection.current.id) return;
    const project = await services.api.request<{ name?: string }>('GET', `/api/v1/internal/project/${encodeURIComponent(id)}`);
    if (!services.selection.current.id) services.selection.adopt(id, project?.name ?? id);
  } catch (error) {
    log('info', 'ui::app', "the program's active project was not read", { error: String(error) });
  }
}

// The remembered project may have been deleted while the page was closed; then it is checked
// against the project list (and activated when it is fine).
async function checkRememberedProject(services: Services): Promise<void> {
  const { id } = services.selection.current;
  if (!id) return adoptProgramsProject(services);
  try {
    await services.api.request('GET', `/api/v1/internal/project/${encodeURIComponent(id)}`, { expected: [404] });
  } catch (error) {
    if (error instanceof ApiRequestError && error.status === 404) {
      log('warn', 'ui::app', 'stale project cleared', { project_id: id });
      await services.selection.clear();
      return;
    }
  }
  const readList = () =>
    services.queryClient
      .fetchQuery({ queryKey: ['projects'], queryFn: () => services.api.readAllPages<ListedProject>(kProjectsPath), staleTime: 0 })
      .catch(() => null);
  await guardSelection(services.selection, readList, log, () =>
    services.navigation.set({ panel: 'account-auth', tabs: { ...services.navigation.current.tabs, 'account-auth': 'projects' } }),
  );
}

function useStartUp(services: Services) {
  useEffect(() => {
    void loadHealth(services);
    const unlisten = subscribeWindowEvents(services);
    const unfollow = followProgramConnection(services, () => loadHealth(services));
    const unfollowTabs = followOtherTabs(services);
    void checkRememberedProject(services);
    return () => {
      unlisten();
      unfollow();
      unfollowTabs();
    };
  }, [services]);
}

function useShortcuts(services: Services) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const action = shortcutFor({
        key: event.key,
        ctrlKey: event.ctrlKey,
        shiftKey: event.shiftKey,
        altKey: event.altKey,
        metaKey: event.metaKey,
        editable: isEditableTarget(event.target),
      });
      if (!action) return;
      event.preventDefault();
      const { navigation } = services;
      switch (action.kind) {
        case 'panel': {
          const tabs = action.tab ? { ...navigation.current.tabs, [action.panel]: action.tab } : navigation.current.tabs;
          navigation.set({ panel: action.panel, tabs });
          break;
        }
        case 'toggle-vazaruzuva':
          navigation.update({ panel: navigation.current.panel === 'vazaruzuva' ? 'dashboard' : 'vazaruzuva' });
          break;
        case 'new-project':
          navigation.set({ panel: 'account-auth', tabs: { ...navigation.current.tabs, 'account-auth': 'projects' } });
          window.dispatchEvent(new CustomEvent('kestrune:new-project'));
          break;
        case 'suppress':
          break;
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [services]);
}

function Sidebar({ services }: { services: Services }) {
  const { panel } = useObservable(services.navigation);
  const groups: { id: string; label: string }[] = [
    { id: 'work', label: 'Plan' },
    { id: 'insight', label: 'Understand' },
    { id: 'settings', label: 'Manage' },
  ];
  return (
    <nav className="sidebar" aria-label="Panels">
      <div className="brand">
        <span className="brand-mark" aria-hidden="true">
          K
        </span>
        <span className="brand-name">Kestrune</span>
      </div>
      {groups.map((group) => (
        <div className="nav-group" key={group.id}>
          <div className="nav-group-label">{group.label}</div>
          {kPanels
            .filter((p) => p.group === group.id)
            .map((p) => (
              <button
                key={p.id}
                type="button"
                className={p.id === panel ? 'nav-item active' : 'nav-item'}
                aria-current={p.id === panel ? 'page' : undefined}
                data-panel={p.id}
                onClick={() => {
                  services.crash.addBreadcrumb({ category: 'navigation', message: p.id });
                  services.navigation.update({ panel: p.id });
                }}
              >
                <span>{p.label}</span>
                {p.hint ? <kbd>{p.hint}</kbd> : null}
              </button>
            ))}
        </div>
      ))}
    </nav>
  );
}

// Hook commands of this program whose program has moved, found when the project was activated:
// each agent's hooks can be installed again from here.
function StaleHooksBanner({ services }: { services: Services }) {
  const { staleHooks } = useObservable(services.shell);
  const selection = useObservable(services.selection);
  if (staleHooks.length === 0) return null;
  const agents = [...new Set(staleHooks.map((hook) => hook.agent_id))];
  const reinstall = async (agentId: string) => {
    if (!selection.id) return;
    try {
      await services.api.requestWithCapability('POST', '/api/v1/internal/hooks/install?dry_run=false', {
        body: { project_id: selection.id, agent_id: agentId, approved_commands: [] },
      });
      notify('success', `Hooks reinstalled for ${agentId}`);
      services.shell.update({ staleHooks: services.shell.current.staleHooks.filter((hook) => hook.agent_id !== agentId) });
    } catch (error) {
      notify('error', `Could not reinstall the hooks for ${agentId}`, { description: apiErrorMessage(error) });
    }
  };
  return (
    <div className="banner stale-hooks" role="status">
      <span>Hook commands that point to a program that is no longer there:</span>
      <ul>
        {staleHooks.map((hook) => (
          <li key={`${hook.config_file}|${hook.stale_command}`} data-stale-hook={hook.agent_id}>
            <strong>{hook.agent_id}</strong> <code>{hook.stale_command}</code> in <code>{hook.config_file}</code>
          </li>
        ))}
      </ul>
      {agents.map((agentId) => (
        <button key={agentId} type="button" className="link" disabled={!selection.id} onClick={() => void reinstall(agentId)}>
          Reinstall {agentId} hooks
        </button>
      ))}
      <button type="button" className="link" onClick={() => services.shell.update({ staleHooks: [] })}>
        Dismiss
      </button>
    </div>
  );
}

// Each alert of the boot report is logged and shown once per page.
let bootAlertsShown = false;

function BootAlertNotices({ services }: { services: Services }) {
  useEffect(() => {
    if (bootAlertsShown) return;
    bootAlertsShown = true;
    for (const alert of services.shell.current.alerts) {
      log('error', 'ui::db', 'database corruption detected', { database: alert.database, has_backup: alert.backup_path !== null });
      notify('error', `Database corruption detected (${alert.database})`, {
        sticky: true,
        description: alert.backup_path
          ? `A backup was kept at ${alert.backup_path}. Export the diagnostic logs (Decisions → Diagnostics) and contact support before restoring it.`
          : 'No backup was found. Export the diagnostic logs (Decisions → Diagnostics) and contact support for help.',
      });
    }
    for (const kept of services.shell.current.pagesKept) {
      log('warn', 'ui::db', 'database keeps its old pages: no room to convert it', { database: kept.database });
      notify('info', pagesKeptTitle(kept), { sticky: true, description: pagesKeptText(kept) });
    }
  }, [services]);
  return null;
}

// A view's code comes from the program too: while it does not answer, waiting says so.
function ViewLoading({ services }: { services: Services }) {
  const { programReachable } = useObservable(services.shell);
  if (!programReachable) {
    return <p className="muted loading waiting-for-program">Kestrune is not answering; this view loads once it is back.</p>;
  }
  return <p className="muted loading">Loading view…</p>;
}

function Frame({ services }: { services: Services }) {
  const { panel } = useObservable(services.navigation);
  useStartUp(services);
  useShortcuts(services);
  return (
    <div className="app">
      <Sidebar services={services} />
      <div className="workspace">
        <ProjectBar />
        <StaleHooksBanner services={services} />
        <UpdateBanner services={services} />
        <SessionExpiredBanner />
        <main className="main" data-panel={panel}>
          <ErrorBoundary key={panel}>
            <Suspense fallback={<ViewLoading services={services} />}>
              <PanelView panel={panel} />
            </Suspense>
          </ErrorBoundary>
        </main>
      </div>
      <BootAlertNotices services={services} />
      <ShellDialogs />
      <Notices />
    </div>
  );
}

export function App({ services }: { services: Services }) {
  return (
    <ServicesContext.Provider value={services}>
      <QueryClientProvider client={services.queryClient}>
        <ErrorBoundary>
          <Frame services={services} />
        </ErrorBoundary>
      </QueryClientProvider>
    </ServicesContext.Provider>
  );
}
