// The code topology of the selected project: the summary of its modules and their dependencies,
// every node by kind with a text and a kind filter, one node with its edges read by its kind (a
// route's handler and callers, a desktop command's invokers, a table's references), and a rebuild.
// The panel reads again whenever the program announces a changed topology.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useState } from 'react';
import { useServices } from '../../services';
import { Card, EmptyState, NeedsProject, PanelHeader, QueryState } from '../common';
import { useApiRead, useSelectedProject } from '../queries';
import {
  followTopologyEvents,
  fileModulePath,
  kindFilters,
  kindLabel,
  kindName,
  moduleTwins,
  nodeDetailModel,
  nodeLabel,
  nodeLocation,
  nodesByKind,
  readerLabel,
  rebuildOutcome,
  runErrors,
  runState,
  sortedCounts,
  topologyPath,
  type DetailSection,
  type TopologyListing,
  type TopologyNode,
  type TopologyNodeDetail,
  type TopologyRun,
  type TopologySummary,
} from '../topology';
import './topology.css';

// `label`: a counted name in words (a node kind's), the name itself when left out.
function Counts({ title, counts, testId, label = (name) => name }: { title: string; counts: Record<string, number>; testId: string; label?: (name: string) => string }) {
  const rows = sortedCounts(counts);
  return (
    <Card title={title}>
      {rows.length === 0 ? (
        <p className="muted">None yet.</p>
      ) : (
        <dl className="facts topology-counts" data-testid={testId}>
          {rows.map(([name, count]) => (
            <div key={name} data-name={name}>
              <dt>{label(name)}</dt>
              <dd>{count}</dd>
            </div>
          ))}
        </dl>
      )}
    </Card>
  );
}

function LastRun({ run }: { run: TopologyRun | null }) {
  if (!run) return <Card title="Last run"><p className="muted">No pass has run yet.</p></Card>;
  const errors = runErrors(run);
  return (
    <Card title="Last run">
      <dl className="facts" data-testid="topology-last-run">
        <div><dt>started</dt><dd>{run.started_at}</dd></div>
        <div><dt>state</dt><dd data-testid="topology-run-state">{runState(run)}</dd></div>
        <div><dt>trigger</dt><dd data-testid="topology-run-trigger">{run.trigger}</dd></div>
        <div><dt>files</dt><dd data-testid="topology-run-files">{run.files_processed}</dd></div>
        <div><dt>nodes</dt><dd>{run.nodes_upserted} upserted · {run.nodes_deleted} deleted</dd></div>
        <div><dt>edges</dt><dd>{run.edges_upserted} upserted · {run.edges_deleted} deleted</dd></div>
        <div>
          <dt>errors</dt>
          <dd data-testid="topology-run-errors">{errors.length === 0 ? 'none' : errors.join('; ')}</dd>
        </div>
      </dl>
    </Card>
  );
}

function Section({ section, onOpen }: { section: DetailSection; onOpen: (id: string) => void }) {
  return (
    <section data-testid={`topology-section-${section.id}`}>
      <h4>{section.title} ({section.links.length})</h4>
      {section.links.length === 0 ? (
        <p className="muted">{section.empty}</p>
      ) : (
        <ul className="records">
          {section.links.map((link) => (
            <li key={`${link.edgeId}:${link.nodeId}`} className="record">
              <div className="record-main">
                <button type="button" className="link record-title" onClick={() => onOpen(link.nodeId)}>
                  {link.label}
                </button>
                <span className="record-detail">
                  {[link.where, section.showsVia ? link.via : null].filter(Boolean).join(' · ')}
                </span>
              </div>
              {link.kind ? <span className="badge">{kindName(link.kind)}</span> : null}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function NodeDetail({ projectId, nodeId, names, onOpen, onClose }: {
  projectId: string;
  nodeId: string;
  names: Map<string, TopologyNode>;
  onOpen: (id: string) => void;
  onClose: () => void;
}) {
  const detail = useApiRead<TopologyNodeDetail>(
    ['topology', projectId, 'node', nodeId],
    topologyPath(projectId, `/node/${encodeURIComponent(nodeId)}`),
    { expected: [404] },
  );
  return (
    <Card
      title="Node"
      aside={<button type="button" className="link" onClick={onClose}>Close</button>}
      className="topology-node"
    >
      <QueryState query={detail} what="node">
        {(value) => {
          const model = nodeDetailModel(value, names);
          return (
            <div data-testid="topology-node-detail" data-kind={model.kind}>
              <p>
                <strong data-testid="topology-node-name">{model.label}</strong>{' '}
                <span className="badge" title={model.kind}>{kindName(model.kind)}</span>
              </p>
              {model.facts.length > 0 ? (
                <dl className="facts" data-testid="topology-node-facts">
                  {model.facts.map(([name, text]) => (
                    <div key={name}>
                      <dt>{name}</dt>
                      <dd>{text}</dd>
                    </div>
                  ))}
                </dl>
              ) : null}
              {model.sections.map((section) => (
                <Section key={section.id} section={section} onOpen={onOpen} />
              ))}
            </div>
          );
        }}
      </QueryState>
    </Card>
  );
}

function Nodes({ listing, onOpen }: { listing: TopologyListing; onOpen: (id: string) => void }) {
  const [filter, setFilter] = useState('');
  const [kind, setKind] = useState<string | null>(null);
  const filters = useMemo(() => kindFilters(listing.data.nodes), [listing]);
  const groups = nodesByKind(listing.data.nodes, filter, kind);
  const twins = useMemo(() => moduleTwins(listing.data.nodes), [listing]);
  return (
    <Card title={`Nodes (${listing.data.nodes.length})`}>
      <div className="panel-actions">
        <input
          type="search"
          aria-label="Filter nodes"
          placeholder="Filter by name or file"
          value={filter}
          onChange={(event) => setFilter(event.target.value)}
        />
        <select aria-label="Node kind" value={kind ?? ''} onChange={(event) => setKind(event.target.value || null)}>
          {filters.map((option) => (
            <option key={option.id ?? ''} value={option.id ?? ''}>{`${option.label} (${option.count})`}</option>
          ))}
          {kind !== null && !filters.some((option) => option.id === kind) ? <option value={kind}>{`${kindLabel(kind)} (0)`}</option> : null}
        </select>
      </div>
      {groups.length === 0 ? (
        <p className="muted">No node matches.</p>
      ) : (
        groups.map(([groupKind, nodes]) => (
          <section key={groupKind} data-testid={`topology-kind-${groupKind}`}>
            <h4>{kindLabel(groupKind)} ({nodes.length})</h4>
            <ul className="records">
              {nodes.map((node) => {
                const where = nodeLocation(node);
                const twin = twins.get(node.id);
                return (
                  <li key={node.id} className="record">
                    <div className="record-main">
                      <button type="button" className="link record-title" data-testid="topology-node" onClick={() => onOpen(node.id)}>
                        {nodeLabel(node)}
                      </button>
                      {where ? <span className="record-detail">{where}</span> : null}
                      {twin ? (
                        <span className="record-detail" data-twin={twin.id}>
                          {fileModulePath(node) !== null ? 'imported as ' : 'file '}
                          <button type="button" className="link" onClick={() => onOpen(twin.id)}>
                            {twin.name}
                          </button>
                        </span>
                      ) : null}
                    </div>
                  </li>
                );
              })}
            </ul>
          </section>
        ))
      )}
    </Card>
  );
}

function RebuildButton({ projectId }: { projectId: string }) {
  const { api } = useServices();
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const rebuild = async () => {
    setBusy(true);
    try {
      await api.request('POST', topologyPath(projectId, '/rebuild'), { expected: [503] });
      setNote(rebuildOutcome(null));
    } catch (error) {
      setNote(rebuildOutcome(error));
    } finally {
      setBusy(false);
    }
  };
  return (
    <span className="topology-rebuild">
      <button type="button" className="button" disabled={busy} onClick={() => void rebuild()}>
        Rebuild
      </button>
      {note ? <span className="muted" role="status" data-testid="topology-rebuild-note"> {note}</span> : null}
    </span>
  );
}

function ProjectTopology({ projectId }: { projectId: string }) {
  const { api } = useServices();
  const client = useQueryClient();
  const [open, setOpen] = useState<string | null>(null);
  const summary = useApiRead<TopologySummary>(['topology', projectId, 'summary'], topologyPath(projectId, '/summary'));
  const listing = useApiRead<TopologyListing>(['topology', projectId, 'listing'], topologyPath(projectId));

  // A changed topology reads the panel again.
  useEffect(() => {
    const stop = new AbortController();
    void followTopologyEvents(
      api,
      projectId,
      (delta) => {
        if (delta.project_id === projectId) void client.invalidateQueries({ queryKey: ['topology', projectId] });
      },
      stop.signal,
    );
    return () => stop.abort();
  }, [api, client, projectId]);

  const names = useMemo(() => new Map((listing.data?.data.nodes ?? []).map((node) => [node.id, node])), [listing.data]);
  return (
    <>
      <div className="panel-actions">
        <RebuildButton projectId={projectId} />
      </div>
      <QueryState query={summary} what="topology">
        {(value) => (
          <div className="grid" data-testid="topology-summary">
            <Counts title="Nodes by kind" counts={value.counts_by_kind} testId="topology-counts-kind" label={kindLabel} />
            <Counts title="Edges by reader" counts={value.counts_by_extractor} testId="topology-counts-reader" label={readerLabel} />
            <Card title="Best connected">
              {value.top_nodes_by_degree.length === 0 ? (
                <EmptyState title="No nodes yet">Rebuild to read the project's code.</EmptyState>
              ) : (
                <ol className="records topology-top-nodes" data-testid="topology-top-nodes">
                  {value.top_nodes_by_degree.map((node) => (
                    <li key={node.id} className="record">
                      <button type="button" className="link record-title" onClick={() => setOpen(node.id)}>
                        {node.name}
                      </button>
                      <span className="record-detail">{kindName(node.kind)} · degree {node.degree}</span>
                    </li>
                  ))}
                </ol>
              )}
            </Card>
            <LastRun run={value.last_run} />
          </div>
        )}
      </QueryState>
      {open ? (
        <NodeDetail projectId={projectId} nodeId={open} names={names} onOpen={setOpen} onClose={() => setOpen(null)} />
      ) : null}
      <QueryState query={listing} what="topology nodes">
        {(value) => <Nodes listing={value} onOpen={setOpen} />}
      </QueryState>
    </>
  );
}

export default function Topology() {
  const { id } = useSelectedProject();
  return (
    <div className="panel topology-panel">
      <PanelHeader title="Topology" subtitle="Modules, routes, desktop commands, tables and how they connect, read from the code." />
      {!id ? <NeedsProject what="topology" /> : <ProjectTopology key={id} projectId={id} />}
    </div>
  );
}
