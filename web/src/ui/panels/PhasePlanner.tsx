// The project's phases in plan order.
import { NeedsProject, PanelHeader, QueryState, RecordList, EmptyState } from '../common';
import { useApiList, useSelectedProject } from '../queries';
import { useFocusedId } from '../record_focus';

export function PhasePlanner() {
  const { id } = useSelectedProject();
  const focusedId = useFocusedId('phase');
  const phases = useApiList<unknown>(['phases', id], id ? `/api/v1/internal/project/${encodeURIComponent(id)}/phases` : null);
  return (
    <div className="panel">
      <PanelHeader title="Phases" subtitle="The plan of the selected project, phase by phase." />
      {!id ? (
        <NeedsProject what="phases" />
      ) : (
        <QueryState query={phases} what="phases" later="The project's phases, in order, with their progress will appear here.">
          {(items) => (
            <RecordList
              items={items}
              selectedId={focusedId}
              historyKind="phase"
              empty={<EmptyState title="No phases yet">Phases you or your agents plan for this project appear here.</EmptyState>}
            />
          )}
        </QueryState>
      )}
    </div>
  );
}
