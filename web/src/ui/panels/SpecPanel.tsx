// The spec of the selected project as context nodes, and the agent map: which agent sees which
// part of it.
import { Card, EmptyState, NeedsProject, PanelHeader, QueryState, RecordList, Tabs, usePanelTab } from '../common';
import { useApiList, useApiRead, useSelectedProject } from '../queries';

function SpecNodes({ projectId }: { projectId: string }) {
  const nodes = useApiList<unknown>(['contextNodes', projectId], `/api/v1/internal/project/${encodeURIComponent(projectId)}/context-nodes`);
  return (
    <QueryState query={nodes} what="spec sections" later="The sections of the project's spec, as your agents read them, will appear here.">
      {(items) => (
        <RecordList items={items} empty={<EmptyState title="The spec is empty">Sections you or your agents write appear here.</EmptyState>} />
      )}
    </QueryState>
  );
}

function AgentMap({ projectId }: { projectId: string }) {
  const map = useApiRead<Record<string, unknown>>(['agentMap', projectId], `/api/v1/internal/project/${encodeURIComponent(projectId)}/agent-map`);
  return (
    <QueryState query={map} what="agent map" later="Which files and spec sections each agent works from will appear here.">
      {(value) => (
        <Card title="Agent map">
          <pre className="json">{JSON.stringify(value, null, 2)}</pre>
        </Card>
      )}
    </QueryState>
  );
}

export default function SpecPanel() {
  const { id } = useSelectedProject();
  const [tab, setTab] = usePanelTab('spec-editor', 'spec');
  return (
    <div className="panel">
      <PanelHeader title="Spec" subtitle="What the project should be, in sections your agents read." />
      <Tabs
        tabs={[
          { id: 'spec', label: 'Spec', hint: 'Ctrl 2' },
          { id: 'agent-map', label: 'Agent map', hint: 'Ctrl 6' },
        ]}
        active={tab}
        onSelect={setTab}
      />
      {!id ? <NeedsProject what="spec" /> : tab === 'agent-map' ? <AgentMap projectId={id} /> : <SpecNodes projectId={id} />}
    </div>
  );
}
