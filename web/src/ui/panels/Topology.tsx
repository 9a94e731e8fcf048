// The code topology of the selected project: what its modules are and how they depend on each other.
import { Card, NeedsProject, PanelHeader, QueryState } from '../common';
import { useApiRead, useSelectedProject } from '../queries';

export default function Topology() {
  const { id } = useSelectedProject();
  const summary = useApiRead<Record<string, unknown>>(
    ['topology', id, 'summary'],
    id ? `/api/v1/internal/project/${encodeURIComponent(id)}/topology/summary` : null,
  );
  return (
    <div className="panel">
      <PanelHeader title="Topology" subtitle="Modules, files and their dependencies, read from the code." />
      {!id ? (
        <NeedsProject what="topology" />
      ) : (
        <QueryState query={summary} what="topology" later="A summary of the project's modules and their dependencies will appear here.">
          {(value) => (
            <Card title="Summary">
              <dl className="facts">
                {Object.entries(value ?? {}).map(([key, item]) => (
                  <div key={key}>
                    <dt>{key.replace(/_/g, ' ')}</dt>
                    <dd>{typeof item === 'object' ? JSON.stringify(item) : String(item)}</dd>
                  </div>
                ))}
              </dl>
            </Card>
          )}
        </QueryState>
      )}
    </div>
  );
}
