// The hooks Kestrune itself installed in the project's agents when they were connected (Agents
// panel): per agent, the file, each event with its matcher and what the hook does, and the command
// on demand. Read from the agents' own files; they are Kestrune's and not edited here.
import { useApiRead } from '../queries';
import { EmptyState, QueryState } from '../common';

export interface RecorderHook {
  agent_id: string;
  agent_name: string;
  file: string;
  purpose: 'records' | 'context' | 'guard' | 'plugin' | string;
  event: string | null;
  matcher: string | null;
  command: string | null;
}

const kPurposes: Record<string, string> = {
  records: "Records the agent's work in Kestrune",
  context: 'Gives the agent its Kestrune context',
  guard: 'Asks before a production-class shell command',
  plugin: "Records the agent's work through its plugin",
};

export const purposeText = (purpose: string): string => kPurposes[purpose] ?? purpose;

// Under the agents family, so that connecting or disconnecting an agent reads it again.
export const recorderHooksKey = (projectId: string) => ['agents', 'recorder-hooks', projectId];

export interface AgentHooks {
  agent_id: string;
  agent_name: string;
  files: { file: string; hooks: RecorderHook[] }[];
}

// The list grouped by agent and file, in the order the program answered.
export function groupByAgent(hooks: readonly RecorderHook[]): AgentHooks[] {
  const agents: AgentHooks[] = [];
  for (const hook of hooks) {
    let agent = agents.find((a) => a.agent_id === hook.agent_id);
    if (!agent) {
      agent = { agent_id: hook.agent_id, agent_name: hook.agent_name, files: [] };
      agents.push(agent);
    }
    let file = agent.files.find((f) => f.file === hook.file);
    if (!file) {
      file = { file: hook.file, hooks: [] };
      agent.files.push(file);
    }
    file.hooks.push(hook);
  }
  return agents;
}

export function RecorderHooks({ projectId }: { projectId: string }) {
  const hooks = useApiRead<RecorderHook[]>(recorderHooksKey(projectId), `/api/v1/internal/project/${encodeURIComponent(projectId)}/recorder-hooks`);
  return (
    <QueryState query={hooks} what="Kestrune's hooks">
      {(items) => {
        const agents = groupByAgent(items ?? []);
        if (agents.length === 0) {
          return (
            <EmptyState title="No agent connected">
              Connect an agent in the Agents panel: Kestrune then installs the hooks that record its work, and lists them here.
            </EmptyState>
          );
        }
        return (
          <div className="stack recorder-hooks">
            {agents.map((agent) => (
              <section key={agent.agent_id} className="recorder-agent" aria-label={`Kestrune's hooks in ${agent.agent_name}`} data-agent={agent.agent_id}>
                <h3>{agent.agent_name}</h3>
                {agent.files.map((file) => (
                  <div key={file.file} className="stack">
                    <code className="muted small">{file.file}</code>
                    <ul className="records recorder-hook-list">
                      {file.hooks.map((hook, index) => (
                        <li key={index} className="record recorder-hook" data-event={hook.event ?? ''}>
                          <div className="record-main">
                            <span className="record-title">
                              {hook.event ?? 'Plugin'}
                              {hook.matcher ? <span className="muted"> · tools matching {hook.matcher}</span> : null}
                            </span>
                            <span className="record-detail">{purposeText(hook.purpose)}</span>
                            {hook.command ? (
                              <details className="recorder-command">
                                <summary>Command</summary>
                                <code className="hook-action">{hook.command}</code>
                              </details>
                            ) : null}
                          </div>
                          <span className="badge">Kestrune</span>
                        </li>
                      ))}
                    </ul>
                  </div>
                ))}
              </section>
            ))}
          </div>
        );
      }}
    </QueryState>
  );
}
