// The spec of the selected project as context nodes (with the edges between them), the edge
// changes the derivation proposes, its architecture document, and the agent map: what an agent is
// told for a stated intent.
import { NeedsProject, PanelHeader, Tabs, usePanelTab } from '../common';
import { useSelectedProject } from '../queries';
import { recordFocus } from '../record_focus';
import { AgentMapView } from './AgentMapView';
import { EdgeProposals } from './ContextEdges';
import ContextNodes from './ContextNodes';
import SpecArchitecture from './SpecArchitecture';

export default function SpecPanel() {
  const { id } = useSelectedProject();
  const [tab, setTab] = usePanelTab('spec-editor', 'spec');
  const openNode = (nodeId: string) => {
    recordFocus.set({ kind: 'context_node', id: nodeId });
    setTab('spec');
  };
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
        <AgentMapView projectId={id} onOpenNode={openNode} />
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
