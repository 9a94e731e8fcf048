// The dashboard: whether the program is up and what it is connected to (boot, local API, gateway,
// MCP server), the active project, and the agents working on the selected project. While the
// program does not answer, every card says its state is unknown: what it last said may be stale.
import { useQuery } from '@tanstack/react-query';
import { useServices } from '../../services';
import { apiErrorMessage } from '../../api/errors';
import { settledActivation, useActiveProject } from '../active_project';
import { Card, NeedsProject, PanelHeader, QueryState, Row, StatusDot, Tabs, usePanelTab } from '../common';
import type { ListedProject } from '../../project/guard';
import { kProjectsPath } from '../../project/paths';
import { useApiList, useApiRead, useSelectedProject } from '../queries';
import { AgentActivityList } from './AgentActivity';
import { EnforcementView } from './EnforcementView';
import { McpServerCard } from './McpServerCard';
import { useObservable } from '../store';
import { kUnknownWhileDown } from '../status';
import { pagesKeptText, pagesKeptTitle } from '../start_progress';

// Whether the program answers; a card shows what it knows only while it does.
export function useProgramReachable(): boolean {
  const { shell } = useServices();
  return useObservable(shell).programReachable;
}

function UnknownCard({ title, className }: { title: string; className?: string }) {
  return (
    <Card title={title} className={className} aside={<StatusDot tone="idle" />}>
      <Row label="State">
        <span data-status="unknown">{kUnknownWhileDown}</span>
      </Row>
    </Card>
  );
}

function BootCard() {
  const { shell } = useServices();
  const { alerts, pagesKept } = useObservable(shell);
  if (!useProgramReachable()) return <UnknownCard title="Boot" />;
  return (
    <Card title="Boot" aside={<StatusDot tone={alerts.length ? 'bad' : pagesKept.length ? 'warn' : 'ok'} />}>
      <Row label="State">{alerts.length ? 'Started with database alerts' : 'Ready'}</Row>
      {pagesKept.length > 0 ? (
        <ul className="alerts" data-field="pages-kept">
          {pagesKept.map((kept) => (
            <li key={kept.database}>
              <strong>{pagesKeptTitle(kept)}</strong>: {pagesKeptText(kept)}
            </li>
          ))}
        </ul>
      ) : null}
      {alerts.length === 0 ? (
        <p className="muted small">All databases opened cleanly.</p>
      ) : (
        <ul className="alerts">
          {alerts.map((alert) => (
            <li key={alert.database}>
              <strong>{alert.database}</strong>: {alert.error}
              {alert.backup_path ? <div className="muted small">Backup: {alert.backup_path}</div> : null}
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}

function LocalApiCard() {
  const { api } = useServices();
  const base = useQuery({ queryKey: ['api-base'], queryFn: () => api.base.get(), staleTime: Infinity });
  const health = useApiRead<{ status?: string }>(['health'], '/api/v1/health');
  const ok = health.data?.status === 'ok';
  if (!useProgramReachable()) return <UnknownCard title="Local API" />;
  return (
    <Card title="Local API" aside={<StatusDot tone={health.isError ? 'bad' : ok ? 'ok' : 'idle'} />}>
      <Row label="Address">
        <code>{base.data ?? (base.isError ? 'unknown' : '…')}</code>
      </Row>
      <Row label="Health">{health.isError ? apiErrorMessage(health.error) : (health.data?.status ?? '…')}</Row>
      <p className="muted small">Agents' hooks and the MCP server reach Kestrune here.</p>
    </Card>
  );
}

function GatewayCard() {
  const { shell } = useServices();
  const state = useObservable(shell);
  if (!state.programReachable) return <UnknownCard title="Gateway" />;
  return (
    <Card title="Gateway" aside={<StatusDot tone={state.gatewayConfigured ? 'ok' : 'idle'} />}>
      <Row label="State">{!state.healthKnown ? '…' : state.gatewayConfigured ? 'Configured' : 'Not configured'}</Row>
      <p className="muted small">
        {state.gatewayConfigured
          ? 'Judgements and team sync go through the gateway.'
          : 'Kestrune works offline: everything stays on this machine.'}
      </p>
    </Card>
  );
}

function ActiveProjectCard() {
  const selection = useSelectedProject();
  const active = useActiveProject(settledActivation(selection));
  const projects = useApiList<ListedProject>(['projects'], kProjectsPath);
  const nameOf = (id: string) => projects.data?.find((project) => project.id === id)?.name ?? id;
  if (!useProgramReachable()) return <UnknownCard title="Projects" />;
  return (
    <Card title="Projects">
      <Row label="Selected">{selection.name ?? selection.id ?? 'None'}</Row>
      <QueryState query={active} what="active project">
        {(value) => <Row label="Active for agents">
            {value?.active_project_id ? <span title={value.active_project_id}>{nameOf(value.active_project_id)}</span> : 'None'}
          </Row>}
      </QueryState>
      {selection.activationError ? <p className="warn-text small">Activation failed: {selection.activationError}</p> : null}
    </Card>
  );
}

function AgentsView() {
  const selection = useSelectedProject();
  if (!selection.id) return <NeedsProject what="agents" />;
  return <AgentActivityList projectId={selection.id} />;
}

export function Dashboard() {
  const [tab, setTab] = usePanelTab('dashboard', 'overview');
  return (
    <div className="panel">
      <PanelHeader title="Dashboard" subtitle="What Kestrune is running and what it watches." />
      <Tabs
        tabs={[
          { id: 'overview', label: 'Overview' },
          { id: 'agents', label: 'Agents' },
          { id: 'enforcement', label: 'Enforcement' },
        ]}
        active={tab}
        onSelect={setTab}
      />
      {tab === 'agents' ? (
        <AgentsView />
      ) : tab === 'enforcement' ? (
        <EnforcementView />
      ) : (
        <div className="grid">
          <BootCard />
          <LocalApiCard />
          <GatewayCard />
          <McpServerCard />
          <ActiveProjectCard />
        </div>
      )}
    </div>
  );
}
