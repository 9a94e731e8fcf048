// The spec of the selected project as context nodes (with the edges between them), the edge
// changes the derivation proposes, its architecture document, and the agent map: which agent sees
// which part of it.
import { Card, NeedsProject, PanelHeader, QueryState, Tabs, usePanelTab } from '../common';
import { useApiRead, useSelectedProject } from '../queries';
import { EdgeProposals } from './ContextEdges';
import ContextNodes from './ContextNodes';
import SpecArchitecture from './SpecArchitecture';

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
          { id: 'proposals', label: 'Proposals' },
          { id: 'architecture', label: 'Architecture' },
          { id: 'agent-map', label: 'Agent map', hint: 'Ctrl 6' },
        ]}
        active={tab}
        onSelect={setTab}
      />
      {!id ? (
        <NeedsProject what="spec" />
      ) : tab === 'agent-map' ? (
        <AgentMap projectId={id} />
      ) : tab === 'proposals' ? (
        <EdgeProposals projectId={id} />
      ) : tab === 'architecture' ? (
        <SpecArchitecture projectId={id} />
      ) : (
        <ContextNodes projectId={id} />
      )}
    </div>
  );
}
