// The History panel: the changes of one record (opened from that record's own view) with who made
// each and whether it arrived verified from another member's device; the stored snapshots of the
// plan with what each holds; and the rollback of every project to one of them, after a
// confirmation naming each project and record it changes or deletes. The rollback needs the page's UI
// capability; a refusal (a shared project it would change, a snapshot no longer readable) is an
// error notice. "Take snapshot" stores the plan as it is now (a restore point before letting an
// agent loose); snapshots the program takes itself appear as they are stored.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import './history.css';
import { apiErrorMessage } from '../../api/errors';
import type { ListedProject } from '../../project/guard';
import { kProjectsPath } from '../../project/paths';
import { useServices } from '../../services';
import { EmptyState, PanelHeader, QueryState } from '../common';
import { notify } from '../notices';
import { useApiList, useApiRead } from '../queries';
import { useObservable } from '../store';
import {
  actorText,
  eventChangeText,
  historyTarget,
  type HistoryTarget,
  kCurrentPlanPath,
  kSnapshotPath,
  kRollbackPath,
  kSnapshotsPath,
  recordEventsPath,
  recordHistoryKey,
  type RollbackAnswer,
  rollbackEffects,
  recordChangesText,
  rollbackQuestion,
  rollbackRecordChanges,
  snapshotsKey,
  type SpecEventView,
  type SpecSnapshot,
  summarizeSnapshot,
  summaryText,
} from '../version_history';

function when(text: string): string {
  const at = new Date(`${text}${/(?:[zZ]|[+-]\d\d:\d\d)$/.test(text) ? '' : 'Z'}`);
  return Number.isNaN(at.getTime()) ? text : at.toLocaleString();
}

function RecordHistory({ target }: { target: HistoryTarget }) {
  const events = useApiRead<SpecEventView[]>(recordHistoryKey(target), recordEventsPath(target));
  return (
    <section className="stack record-history" aria-label="Record history" data-entity-type={target.entityType} data-entity-id={target.entityId}>
      <div className="history-snapshot-head">
        <h3>
          {target.entityType.replace(/_/g, ' ')} “{target.name}”
        </h3>
        <span className="bar-spacer" />
        <button type="button" className="link" onClick={() => historyTarget.set(null)}>
          Close
        </button>
      </div>
      <QueryState query={events} what="the record's history">
        {(list) =>
          !list || list.length === 0 ? (
            <EmptyState title="No recorded changes">Changes to this record appear here once it is edited.</EmptyState>
          ) : (
            <ol className="record-history-list">
              {list.map((event) => (
                <li key={event.id} className="record record-history-entry" data-event-id={event.id} data-event-type={event.event_type}>
                  <div className="record-main">
                    <span className="record-title" title={event.field_changed ? `${event.old_value ?? ''} → ${event.new_value ?? ''}` : undefined}>
                      {eventChangeText(event)}
                    </span>
                    <span className="record-detail">
                      by {actorText(event)} · <time dateTime={event.timestamp}>{when(event.timestamp)}</time>
                    </span>
                  </div>
                  {event.verified ? (
                    <span className="badge" data-field="verified" title="Received as a verified change from another member's device">
                      verified
                    </span>
                  ) : null}
                </li>
              ))}
            </ol>
          )
        }
      </QueryState>
    </section>
  );
}

function RollbackConfirm({ snapshot, onDone }: { snapshot: SpecSnapshot; onDone: () => void }) {
  const { api } = useServices();
  const client = useQueryClient();
  const projects = useApiList<ListedProject>(['projects'], kProjectsPath);
  // The plan as it is now, to name the records the rollback changes.
  const plan = useApiRead<{ project_state: string }>(['version-plan'], kCurrentPlanPath, { capability: true, fresh: true });
  const summary = summarizeSnapshot(snapshot.project_state);
  const rollback = useMutation({
    mutationFn: () =>
      api.requestWithCapability<RollbackAnswer>('POST', kRollbackPath, {
        body: { snapshot_id: snapshot.id },
        expected: [400, 403, 404, 409, 500],
      }),
    onSuccess: () => {
      notify('success', `Rolled back to snapshot ${snapshot.id}`);
      // Every project's records may have changed.
      void client.invalidateQueries();
      onDone();
    },
    onError: (error) => {
      notify('error', 'Rollback refused', { description: apiErrorMessage(error), sticky: true });
    },
  });
  if (!summary) {
    return (
      <p className="inline-error" role="alert">
        This snapshot cannot be read; nothing can be rolled back to it.
      </p>
    );
  }
  if (projects.isPending) return <p className="muted small">Comparing with the current projects…</p>;
  if (projects.isError) {
    return (
      <p className="inline-error" role="alert">
        Couldn't read the current projects: {apiErrorMessage(projects.error)}
      </p>
    );
  }
  const current = (projects.data ?? []).map((project) => ({ id: project.id, name: project.name ?? project.id }));
  const effects = rollbackEffects(summary.projects, current);
  return (
    <div className="history-confirm" role="group" aria-label="Confirm rollback">
      <p data-field="rollback-question">{rollbackQuestion(snapshot, effects)}</p>
      <p className="small" data-field="rollback-records">
        {plan.isPending
          ? 'Comparing the records with the plan as it is now…'
          : plan.data
            ? recordChangesText(rollbackRecordChanges(snapshot.project_state, plan.data.project_state) ?? [])
            : "The records it changes couldn't be compared."}
      </p>
      <div className="button-row">
        <button type="button" className="button danger" disabled={rollback.isPending} onClick={() => rollback.mutate()}>
          {rollback.isPending ? 'Rolling back…' : 'Confirm roll back'}
        </button>
        <button type="button" className="button secondary" disabled={rollback.isPending} onClick={onDone}>
          Keep
        </button>
      </div>
    </div>
  );
}

function SnapshotItem({ snapshot, open, onToggle }: { snapshot: SpecSnapshot; open: boolean; onToggle: () => void }) {
  const [confirming, setConfirming] = useState(false);
  const summary = open ? summarizeSnapshot(snapshot.project_state) : null;
  return (
    <li className="history-snapshot" data-snapshot-id={snapshot.id} data-trigger={snapshot.trigger}>
      <div className="history-snapshot-head">
        <button type="button" className="link" aria-expanded={open} onClick={onToggle}>
          <time dateTime={snapshot.timestamp}>{when(snapshot.timestamp)}</time>
        </button>
        <span className="badge" data-field="trigger">
          {snapshot.trigger}
        </span>
        {snapshot.label ? <span className="small">{snapshot.label}</span> : null}
        <span className="bar-spacer" />
        {!confirming ? (
          <button type="button" className="button secondary" onClick={() => setConfirming(true)}>
            Roll back
          </button>
        ) : null}
      </div>
      {open ? (
        summary ? (
          <p className="small muted" data-field="snapshot-summary">
            {summaryText(summary)}
            {summary.projects.length > 0 ? ` — ${summary.projects.map((project) => project.name).join(', ')}` : ''}
          </p>
        ) : (
          <p className="small warn-text">This snapshot's body cannot be read.</p>
        )
      ) : null}
      {confirming ? <RollbackConfirm snapshot={snapshot} onDone={() => setConfirming(false)} /> : null}
    </li>
  );
}

function TakeSnapshot() {
  const { api } = useServices();
  const client = useQueryClient();
  const [label, setLabel] = useState('');
  const take = useMutation({
    mutationFn: async () => {
      const plan = await api.requestWithCapability<{ project_state: string }>('GET', kCurrentPlanPath);
      return api.requestWithCapability<SpecSnapshot>('POST', kSnapshotPath, {
        body: { project_state: plan?.project_state ?? '', trigger: 'manual', label: label.trim() || null },
      });
    },
    onSuccess: (stored) => {
      notify('success', stored?.id !== undefined ? `Snapshot ${stored.id} taken` : 'Snapshot taken');
      setLabel('');
      void client.invalidateQueries({ queryKey: snapshotsKey });
    },
    onError: (error) => notify('error', "Couldn't take a snapshot", { description: apiErrorMessage(error), sticky: true }),
  });
  return (
    <form
      className="history-take"
      aria-label="Take snapshot"
      onSubmit={(event) => {
        event.preventDefault();
        take.mutate();
      }}
    >
      <label htmlFor="snapshot-label" className="small">
        Label (optional)
      </label>
      <input id="snapshot-label" className="input" value={label} placeholder="before the refactor" onChange={(event) => setLabel(event.target.value)} />
      <button type="submit" className="button" disabled={take.isPending}>
        {take.isPending ? 'Taking snapshot…' : 'Take snapshot'}
      </button>
    </form>
  );
}

function SnapshotList() {
  // Snapshot bodies hold every project's plan and MCP token: the page's alone.
  const snapshots = useApiRead<SpecSnapshot[]>(snapshotsKey, kSnapshotsPath, { capability: true });
  const [opened, setOpened] = useState<number | null>(null);
  return (
    <section className="stack" aria-label="Snapshots">
      <h3>Snapshots</h3>
      <TakeSnapshot />
      <QueryState query={snapshots} what="snapshots">
        {(list) =>
          !list || list.length === 0 ? (
            <EmptyState title="No snapshot yet">
              Kestrune takes one after every 50 recorded changes and when a phase is completed; "Take snapshot" makes
              one now.
            </EmptyState>
          ) : (
            <ol className="history-snapshots">
              {list.map((snapshot) => (
                <SnapshotItem
                  key={snapshot.id}
                  snapshot={snapshot}
                  open={opened === snapshot.id}
                  onToggle={() => setOpened(opened === snapshot.id ? null : snapshot.id)}
                />
              ))}
            </ol>
          )
        }
      </QueryState>
    </section>
  );
}

export default function HistoryPanel() {
  const target = useObservable(historyTarget);
  return (
    <div className="panel" data-panel-view="history">
      <PanelHeader title="History" subtitle="Who changed the plan's records, the snapshots of the plan, and rolling back to one." />
      <div className="stack">
        {target ? (
          <RecordHistory target={target} />
        ) : (
          <p className="muted small">Open a record's history with its "History" button.</p>
        )}
        <SnapshotList />
      </div>
    </div>
  );
}
