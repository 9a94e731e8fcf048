// The Spec panel's Agent map tab: what an agent is told when it asks where to start, for a text
// the developer types as the agent would. Suggested starts first (a spec start opens its node),
// then the project map, the hidden count and the map's staleness with the agents' warning.
import { type FormEvent, useState } from 'react';
import {
  type AgentMap,
  agentMapPath,
  intentBytes,
  kIntentLimitBytes,
  type MapEntry,
  type MapGroup,
  plural,
  scoreText,
  stalenessText,
  type SuggestedStart,
} from '../agent_map';
import { Card, EmptyState, QueryState } from '../common';
import { useApiRead } from '../queries';
import './agent_map.css';

function StartRow({ start, onOpenNode }: { start: SuggestedStart; onOpenNode: (id: string) => void }) {
  const score = scoreText(start.score);
  return (
    <li className="record agent-start" data-start-id={start.id} data-graph={start.graph}>
      <div className="record-main">
        {start.graph === 'spec' ? (
          <button type="button" className="link record-title" onClick={() => onOpenNode(start.id)}>
            {start.name}
          </button>
        ) : (
          <span className="record-title">{start.name}</span>
        )}
        {start.summary ? <span className="record-detail">{start.summary}</span> : null}
      </div>
      <span className="agent-start-side">
        <span className="chip">{start.kind}</span>{' '}
        {start.graph === 'code' ? (
          <span className="chip code-chip" data-field="graph">
            code
          </span>
        ) : null}
        {score !== null ? (
          <span className="chip" data-field="score">
            score {score}
          </span>
        ) : null}
      </span>
    </li>
  );
}

function FullMap({ entries }: { entries: MapEntry[] }) {
  if (entries.length === 0) return <p className="muted small">No active context nodes.</p>;
  return (
    <ul className="records" aria-label="Project map">
      {entries.map((entry) => (
        <li key={entry.id} className="record" data-entry-id={entry.id}>
          <div className="record-main">
            <span className="record-title">{entry.name}</span>
            {entry.summary ? <span className="record-detail">{entry.summary}</span> : null}
          </div>
          <span className="agent-start-side">
            <span className="chip">{entry.kind}</span> <span className="chip">{entry.scope_level}</span>{' '}
            <span className="muted small">~{plural(entry.approx_tokens, 'token')}</span>
          </span>
        </li>
      ))}
    </ul>
  );
}

function GroupedMap({ groups }: { groups: MapGroup[] }) {
  return (
    <>
      <p className="muted small">Too many nodes to list: agents see them counted by kind and scope.</p>
      <table className="agent-map-groups" aria-label="Project map groups">
        <thead>
          <tr>
            <th>Kind</th>
            <th>Scope</th>
            <th>Nodes</th>
          </tr>
        </thead>
        <tbody>
          {groups.map((group) => (
            <tr key={group.filter} data-group={group.filter}>
              <td>{group.kind}</td>
              <td>{group.scope_level}</td>
              <td>{group.count}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </>
  );
}

function MapView({ map, intent, onOpenNode }: { map: AgentMap; intent: string; onOpenNode: (id: string) => void }) {
  const projectMap = map.project_map;
  return (
    <div className="stack agent-map">
      {map.warning !== null ? (
        <p className="agent-map-warning" role="status" data-field="warning">
          {map.warning}
        </p>
      ) : null}
      <Card title="Suggested starts">
        {map.suggested_starts.length === 0 ? (
          <p className="muted small">{intent ? 'No suggested starts for this text.' : 'Type what the agent is about to do to see where it would start.'}</p>
        ) : (
          <ul className="records" aria-label="Suggested starts">
            {map.suggested_starts.map((start) => (
              <StartRow key={`${start.graph}:${start.id}`} start={start} onOpenNode={onOpenNode} />
            ))}
          </ul>
        )}
      </Card>
      <Card
        title="Project map"
        aside={
          <span className="chip" data-field="hidden-count" title="Left out of the agents' project map">
            {map.hidden_count} hidden
          </span>
        }
      >
        {projectMap.mode === 'grouped' ? <GroupedMap groups={projectMap.groups} /> : <FullMap entries={projectMap.entries} />}
        <p className="muted small" data-field="staleness">
          {stalenessText(map.staleness)}
        </p>
      </Card>
    </div>
  );
}

export function AgentMapView({ projectId, onOpenNode }: { projectId: string; onOpenNode: (id: string) => void }) {
  const [text, setText] = useState('');
  const [intent, setIntent] = useState('');
  const [includeHidden, setIncludeHidden] = useState(false);
  const tooLong = intentBytes(text) > kIntentLimitBytes;
  const map = useApiRead<AgentMap>(['agentMap', projectId, intent, includeHidden], agentMapPath(projectId, intent, includeHidden));
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!tooLong) setIntent(text.trim());
  };
  return (
    <div className="stack">
      <form className="agent-map-form" aria-label="Agent intent" onSubmit={submit}>
        <label className="agent-map-intent">
          <span>What is the agent about to do?</span>
          <textarea
            className="input"
            name="intent"
            rows={2}
            placeholder="Fix the API gateway routing"
            value={text}
            onChange={(event) => setText(event.target.value)}
          />
        </label>
        {tooLong ? (
          <p className="inline-error" role="alert">
            The text is over {kIntentLimitBytes} bytes.
          </p>
        ) : null}
        <div className="button-row">
          <button type="submit" className="button" disabled={tooLong}>
            Show map
          </button>
          <label className="agent-map-hidden">
            <input type="checkbox" name="include_hidden" checked={includeHidden} onChange={(event) => setIncludeHidden(event.target.checked)} /> Include
            hidden nodes
          </label>
        </div>
      </form>
      <QueryState query={map} what="agent map">
        {(value) =>
          value ? <MapView map={value} intent={intent} onOpenNode={onOpenNode} /> : <EmptyState title="No agent map">The program sent no map.</EmptyState>
        }
      </QueryState>
    </div>
  );
}
