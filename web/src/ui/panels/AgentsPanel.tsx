// The coding agents Kestrune writes itself into for the active project: whether each is used here,
// whether Kestrune is installed in it and what went wrong at the last re-synchronisation, with
// install and uninstall; the MCP server's status and the MCP client last seen for the project;
// and the project's own hook commands that wait for the developer's approval. A command reaches
// an agent's file only once its exact text was approved here.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { apiErrorMessage } from '../../api/errors';
import { hooksKey } from '../../live/families';
import { useServices } from '../../services';
import { type HookDefinition, kHookTargets } from '../hook_form';
import { Card, EmptyState, NeedsProject, PanelHeader, StatusDot } from '../common';
import { notify } from '../notices';
import { useApiRead, useSelectedProject } from '../queries';
import { AgentActivityList } from './AgentActivity';
import { AgentReport, kAgentReportRefreshMs } from './AgentReporting';
import { McpServerCard } from './McpServerCard';
import { LinkFolderButton } from './ProjectFolder';

interface AgentEntry {
  id: string;
  name: string;
  detection: { detected: boolean; detected_paths: string[]; note: string | null };
  installed: boolean;
  resync_issue: { kind: string; file: string; message: string } | null;
  files?: string[];
  last_hook_at?: string | null;
}

interface HookPreview {
  agent_id: string;
  file_path: string;
  warnings: string[];
  commit_viable: boolean;
  new_commands: string[];
}

const kAgentsKey = ['agents'];
const kExpected = [400, 404, 409, 500, 503];

function AgentRow({ agent, projectId }: { agent: AgentEntry; projectId: string }) {
  const { api } = useServices();
  const client = useQueryClient();
  const change = useMutation({
    mutationFn: (action: 'install' | 'uninstall') =>
      api.requestWithCapability('POST', `/api/v1/internal/agents/${encodeURIComponent(agent.id)}/${action}`, {
        body: { project_id: projectId },
        expected: kExpected,
      }),
    onSuccess: (_answer, action) => {
      notify('success', `${agent.name}: ${action === 'install' ? 'installed' : 'uninstalled'}`);
      void client.invalidateQueries({ queryKey: kAgentsKey });
    },
  });
  return (
    <li className="record" data-agent={agent.id}>
      <div className="record-title">
        <StatusDot tone={agent.resync_issue ? 'bad' : agent.installed ? 'ok' : 'idle'} /> {agent.name}
      </div>
      <div className="muted small">
        {agent.detection.detected ? 'Detected in this project' : 'Not detected'}
        {' · '}
        {agent.installed ? 'Installed' : 'Not installed'}
      </div>
      {agent.installed ? <AgentReport name={agent.name} files={agent.files ?? []} lastHookAt={agent.last_hook_at ?? null} /> : null}
      {agent.resync_issue ? (
        <p className="field-error" role="alert" data-issue-kind={agent.resync_issue.kind}>
          {agent.resync_issue.message}
        </p>
      ) : null}
      {change.error ? (
        <p className="field-error" role="alert">
          {apiErrorMessage(change.error)}
        </p>
      ) : null}
      <button type="button" className={agent.installed ? 'button secondary' : 'button'} disabled={change.isPending} onClick={() => change.mutate(agent.installed ? 'uninstall' : 'install')}>
        {agent.installed ? `Uninstall ${agent.name}` : `Install ${agent.name}`}
      </button>
    </li>
  );
}

function useHookTargets(projectId: string) {
  const { api } = useServices();
  return useQuery({
    queryKey: [...hooksKey(projectId), 'targets'],
    queryFn: async () => {
      const hooks = await api.readAllPages<HookDefinition>(`/api/v1/internal/project/${encodeURIComponent(projectId)}/hooks`);
      const wanted = new Set(hooks.filter((hook) => hook.active && !hook.system_origin).flatMap((hook) => hook.install_targets));
      return kHookTargets.map((target) => target.id).filter((target) => wanted.has(target));
    },
  });
}

function installPath(dryRun: boolean): string {
  return `/api/v1/internal/hooks/install?dry_run=${dryRun ? 'true' : 'false'}`;
}

function PendingForAgent({ projectId, agentId, name }: { projectId: string; agentId: string; name: string }) {
  const { api } = useServices();
  const client = useQueryClient();
  const [approved, setApproved] = useState<string[]>([]);
  const previewKey = [...hooksKey(projectId), 'preview', agentId];
  const preview = useQuery({
    queryKey: previewKey,
    queryFn: () =>
      api.requestWithCapability<HookPreview>('POST', installPath(true), {
        body: { project_id: projectId, agent_id: agentId },
        expected: kExpected,
      }),
  });
  const install = useMutation({
    mutationFn: () =>
      api.requestWithCapability<HookPreview>('POST', installPath(false), {
        body: { project_id: projectId, agent_id: agentId, approved_commands: approved },
        expected: kExpected,
      }),
    onSuccess: () => {
      setApproved([]);
      notify('success', `Hooks installed into ${name}`);
      void client.invalidateQueries({ queryKey: hooksKey(projectId) });
    },
    onError: () => void client.invalidateQueries({ queryKey: previewKey }),
  });

  if (preview.isPending) return <p className="muted loading">Checking {name}…</p>;
  if (preview.error) {
    return (
      <p className="muted" data-hook-target={agentId}>
        {name}: {apiErrorMessage(preview.error)}
      </p>
    );
  }
  const commands = preview.data?.new_commands ?? [];
  const warnings = preview.data?.warnings ?? [];
  if (commands.length === 0 && warnings.length === 0) {
    return (
      <p className="muted" data-hook-target={agentId}>
        {name}: every hook command is approved and installed.
      </p>
    );
  }
  const toggle = (command: string, on: boolean) =>
    setApproved((list) => (on ? [...list, command] : list.filter((item) => item !== command)));
  const allApproved = commands.every((command) => approved.includes(command));
  return (
    <form
      aria-label={`Approve hooks for ${name}`}
      data-hook-target={agentId}
      onSubmit={(event) => {
        event.preventDefault();
        install.mutate();
      }}
    >
      <h3>{name}</h3>
      <p className="muted small">Read each command: it runs on your machine whenever {name} fires the hook.</p>
      <ul aria-label={`Commands awaiting approval for ${name}`}>
        {commands.map((command) => (
          <li key={command}>
            <label>
              <input type="checkbox" checked={approved.includes(command)} onChange={(event) => toggle(command, event.target.checked)} />{' '}
              Approve <code>{command}</code>
            </label>
          </li>
        ))}
      </ul>
      {warnings.map((warning) => (
        <p key={warning} className="field-error" role="alert">
          {warning}
        </p>
      ))}
      {install.error ? (
        <p className="field-error" role="alert">
          {apiErrorMessage(install.error)}
        </p>
      ) : null}
      <button type="submit" className="button" disabled={!allApproved || install.isPending || warnings.length > 0}>
        Install approved hooks
      </button>
    </form>
  );
}

function PendingApprovals({ projectId, agents }: { projectId: string; agents: AgentEntry[] }) {
  const targets = useHookTargets(projectId);
  if (targets.isPending) return <p className="muted loading">Loading hook definitions…</p>;
  if (targets.error) return <p className="muted">{apiErrorMessage(targets.error)}</p>;
  if (!targets.data || targets.data.length === 0) {
    return (
      <EmptyState title="No hooks to install">
        Hooks you add in the Hooks panel with an agent ticked under "Install in" appear here for approval.
      </EmptyState>
    );
  }
  const nameOf = (id: string) => agents.find((agent) => agent.id === id)?.name ?? id;
  return (
    <>
      {targets.data.map((target) => (
        <PendingForAgent key={target} projectId={projectId} agentId={target} name={nameOf(target)} />
      ))}
    </>
  );
}

export default function AgentsPanel() {
  const selection = useSelectedProject();
  // The agents' state is read in the active project's folder: a project without one has no state
  // of its own to show, and another project's would be taken for it.
  const readable = selection.id !== null && !selection.noFolder;
  const agents = useApiRead<AgentEntry[]>([...kAgentsKey, selection.id], readable ? '/api/v1/internal/agents' : null, {
    refetchInterval: kAgentReportRefreshMs,
  });
  // The MCP server serves every project, so its status shows before one is chosen too.
  if (!selection.id) {
    return (
      <div className="stack agents-panel">
        <NeedsProject what="agents" />
        <McpServerCard />
      </div>
    );
  }
  if (selection.noFolder) {
    return (
      <div className="stack agents-panel">
        <PanelHeader title="Agents" subtitle="Kestrune in your coding agents' configuration, and the hooks it installs there." />
        <Card title="Connected agents">
          <div className="stack agents-no-folder">
            <p>Link this project's folder first: the agents' files that Kestrune installs live there.</p>
            <div className="button-row">
              <LinkFolderButton projectId={selection.id} />
            </div>
          </div>
        </Card>
        <McpServerCard />
      </div>
    );
  }
  const list = agents.data ?? [];
  // A folder renamed or moved outside the program: its agents stay connected where it went, so the
  // page says so with the one remedy instead of listing them as not installed.
  const gone = list.find((agent) => agent.resync_issue?.kind === 'folder_gone')?.resync_issue;
  if (gone) {
    return (
      <div className="stack agents-panel">
        <PanelHeader title="Agents" subtitle="Kestrune in your coding agents' configuration, and the hooks it installs there." />
        <Card title="Connected agents">
          <div className="stack agents-folder-gone" role="alert">
            <p>{gone.message}</p>
            <div className="button-row">
              <LinkFolderButton projectId={selection.id} />
            </div>
          </div>
        </Card>
        <McpServerCard />
      </div>
    );
  }
  return (
    <div className="stack agents-panel">
      <PanelHeader title="Agents" subtitle="Kestrune in your coding agents' configuration, and the hooks it installs there." />
      <Card title="Connected agents">
        {agents.isPending ? <p className="muted loading">Loading agents…</p> : null}
        {agents.error ? <p className="muted">{apiErrorMessage(agents.error)}</p> : null}
        <ul aria-label="Agents">
          {list.map((agent) => (
            <AgentRow key={agent.id} agent={agent} projectId={selection.id!} />
          ))}
        </ul>
      </Card>
      <McpServerCard />
      <Card title="Last activity">
        <AgentActivityList projectId={selection.id} />
      </Card>
      <Card title="Hook commands awaiting approval">
        <PendingApprovals projectId={selection.id} agents={list} />
      </Card>
    </div>
  );
}
