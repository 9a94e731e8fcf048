// Whether each connected agent reports: per agent installed in the program's active project, the
// files Kestrune keeps for it and when one of its hook commands last reached the program. An agent
// that is connected but never heard from is the case this section is for, so it says so plainly.
import { useQuery } from '@tanstack/react-query';
import { useServices } from '../../services';
import { Card, EmptyState, QueryState, StatusDot } from '../common';
import './agent_reporting.css';

export interface AgentReport {
  id: string;
  name: string;
  installed: boolean;
  files?: string[];
  last_hook_at?: string | null;
}

// The agents list follows hook calls only by asking again.
const kRefreshMs = 10_000;

function installedReports(agents: AgentReport[]): AgentReport[] {
  return agents.filter((agent) => agent.installed);
}

function LastHookCall({ at }: { at: string | null | undefined }) {
  if (!at) {
    return (
      <span className="agent-last-hook">
        <StatusDot tone="warn" /> No hook call received yet
      </span>
    );
  }
  return (
    <span className="agent-last-hook">
      <StatusDot tone="ok" /> Last hook call <time dateTime={at}>{new Date(at).toLocaleString()}</time>
    </span>
  );
}

export function AgentReporting() {
  const { api } = useServices();
  const agents = useQuery({
    queryKey: ['agents', 'reporting'],
    queryFn: () => api.request<AgentReport[]>('GET', '/api/v1/internal/agents', { expected: [501] }),
    refetchInterval: kRefreshMs,
  });
  return (
    <Card title="Agent reporting" className="agent-reporting">
      <QueryState query={agents} what="agents" later="Connected agents and their last hook calls will appear here.">
        {(list) => {
          const installed = installedReports(list ?? []);
          if (installed.length === 0) {
            return <EmptyState title="No agent connected">Connect an agent to the active project to see it report here.</EmptyState>;
          }
          return (
            <ul className="records" aria-label="Agent reporting">
              {installed.map((agent) => (
                <li key={agent.id} className="record" data-agent={agent.id}>
                  <div className="record-main">
                    <span className="record-title">{agent.name}</span>
                    <ul className="agent-files" aria-label={`${agent.name} files`}>
                      {(agent.files ?? []).map((file) => (
                        <li key={file} className="record-detail">
                          {file}
                        </li>
                      ))}
                    </ul>
                  </div>
                  <LastHookCall at={agent.last_hook_at} />
                </li>
              ))}
            </ul>
          );
        }}
      </QueryState>
    </Card>
  );
}
