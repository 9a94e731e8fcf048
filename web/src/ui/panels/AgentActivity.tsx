// When the agents of a project last showed signs of life: each agent's last hook call and the MCP
// client that last reached the program's MCP server. Times are shown as the program answers them;
// nothing is judged stale here.
import { useQuery } from '@tanstack/react-query';
import { commandErrorMessage, invoke } from '../../transport/invoke';
import { EmptyState, StatusDot } from '../common';
import { kAgentReportRefreshMs } from './AgentReporting';

export interface AgentActivity {
  mcp: { last_seen: string; client_name: string | null } | null;
  hooks: { agent: string; last_seen: string }[];
}

function asActivity(value: unknown): AgentActivity {
  const v = value as Partial<AgentActivity> | null;
  return { mcp: v?.mcp ?? null, hooks: Array.isArray(v?.hooks) ? v.hooks : [] };
}

function When({ at }: { at: string }) {
  const shown = new Date(at);
  return <time dateTime={at}>{Number.isNaN(shown.getTime()) ? at : shown.toLocaleString()}</time>;
}

export function AgentActivityList({ projectId }: { projectId: string }) {
  const activity = useQuery({
    queryKey: ['agentActivity', projectId],
    queryFn: async () => asActivity(await invoke('get_agent_activity', { projectId })),
    refetchInterval: kAgentReportRefreshMs,
    retry: false,
  });
  if (activity.isPending) return <p className="muted loading">Loading agent activity…</p>;
  if (activity.isError) return <p className="muted">Agent activity unavailable ({commandErrorMessage(activity.error)})</p>;
  const { mcp, hooks } = activity.data;
  return (
    <div className="stack">
      <p className="agent-last-hook" data-activity="mcp">
        {mcp ? (
          <>
            <StatusDot tone="ok" /> MCP: {mcp.client_name ?? 'an unnamed client'}, last seen <When at={mcp.last_seen} />
          </>
        ) : (
          <>
            <StatusDot tone="idle" /> MCP: no client has reached the MCP server for this project yet
          </>
        )}
      </p>
      {hooks.length === 0 ? (
        <EmptyState title="No hook calls yet">Agents appear here once one of their hooks reaches Kestrune.</EmptyState>
      ) : (
        <table className="table" aria-label="Last hook calls">
          <thead>
            <tr>
              <th>Agent</th>
              <th>Last hook call</th>
            </tr>
          </thead>
          <tbody>
            {hooks.map((hook) => (
              <tr key={hook.agent} data-agent={hook.agent}>
                <td>{hook.agent}</td>
                <td>
                  <When at={hook.last_seen} />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
