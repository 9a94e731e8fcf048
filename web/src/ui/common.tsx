// Building blocks shared by the panels: headers, tabs, cards, and the states of a read.
import type { UseQueryResult } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { apiErrorMessage, isProgramDown } from '../api/errors';
import { useServices } from '../services';
import { kUnreachableHint } from './active_project';
import { RecordHistoryButton } from './panels/RecordHistoryButton';
import type { PanelId } from './shortcuts';
import { useObservable } from './store';

export function PanelHeader({ title, subtitle, actions }: { title: string; subtitle?: ReactNode; actions?: ReactNode }) {
  return (
    <header className="panel-header">
      <div>
        <h1>{title}</h1>
        {subtitle ? <p className="panel-subtitle">{subtitle}</p> : null}
      </div>
      {actions ? <div className="panel-actions">{actions}</div> : null}
    </header>
  );
}

export interface TabSpec {
  id: string;
  label: string;
  hint?: string;
}

export function Tabs({ tabs, active, onSelect }: { tabs: TabSpec[]; active: string; onSelect: (id: string) => void }) {
  return (
    <div className="tabs" role="tablist">
      {tabs.map((tab) => (
        <button
          key={tab.id}
          role="tab"
          type="button"
          aria-selected={tab.id === active}
          className={tab.id === active ? 'tab active' : 'tab'}
          onClick={() => onSelect(tab.id)}
        >
          {tab.label}
          {tab.hint ? <kbd>{tab.hint}</kbd> : null}
        </button>
      ))}
    </div>
  );
}

// The tab a panel shows: the one chosen last (by a click or a shortcut), else its first.
export function usePanelTab(panel: PanelId, fallback: string): [string, (tab: string) => void] {
  const { navigation } = useServices();
  const active = useObservable(navigation).tabs[panel] ?? fallback;
  return [active, (tab: string) => navigation.update({ tabs: { ...navigation.current.tabs, [panel]: tab } })];
}

export function Card({ title, children, aside, className }: { title: string; children: ReactNode; aside?: ReactNode; className?: string }) {
  return (
    <section className={`card ${className ?? ''}`}>
      <div className="card-head">
        <h2>{title}</h2>
        {aside}
      </div>
      <div className="card-body">{children}</div>
    </section>
  );
}

export function EmptyState({ title, children, action }: { title: string; children?: ReactNode; action?: ReactNode }) {
  return (
    <div className="empty">
      <p className="empty-title">{title}</p>
      {children ? <p className="empty-text">{children}</p> : null}
      {action}
    </div>
  );
}

export function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="row">
      <span className="row-label">{label}</span>
      <span className="row-value">{children}</span>
    </div>
  );
}

export function StatusDot({ tone }: { tone: 'ok' | 'warn' | 'bad' | 'idle' }) {
  return <span className={`dot dot-${tone}`} aria-hidden="true" />;
}

// A project whose folder went away: nothing is watched until it is back.
export function UnreachableBadge() {
  return (
    <span className="badge warn project-unreachable" role="status" title={kUnreachableHint}>
      unreachable
    </span>
  );
}

// What `QueryState` reads of a query: a plain read or a paged one.
type ReadState<T> = Pick<UseQueryResult<T>, 'isPending' | 'fetchStatus' | 'isError' | 'error' | 'data'> & {
  refetch: () => Promise<unknown>;
};

// A read that failed: what it was, why, and the way to ask again.
export function LoadError({
  what,
  reason,
  onRetry,
  className = 'inline-error',
}: {
  what: string;
  reason: string;
  onRetry: () => void;
  className?: string;
}) {
  return (
    <div className={className} role="alert">
      <strong>Couldn't load {what}.</strong> <span>{reason}</span>{' '}
      <button type="button" className="link" onClick={onRetry}>
        Retry
      </button>
    </div>
  );
}

// A read's loading and failure states; `children` renders its value.
export function QueryState<T>({
  query,
  what,
  children,
}: {
  query: ReadState<T>;
  what: string;
  children: (value: T) => ReactNode;
}) {
  if (query.isPending && query.fetchStatus !== 'idle') return <p className="muted loading">Loading {what}…</p>;
  if (query.isError) {
    if (isProgramDown(query.error)) {
      return <p className="muted waiting-for-program">Kestrune is not answering; this is read again once it is back.</p>;
    }
    return <LoadError what={what} reason={apiErrorMessage(query.error)} onRetry={() => void query.refetch()} />;
  }
  if (query.data === undefined) return null;
  return <>{children(query.data)}</>;
}

export function NeedsProject({ what }: { what: string }) {
  const { navigation } = useServices();
  return (
    <EmptyState
      title="No project selected"
      action={
        <button
          type="button"
          className="button"
          onClick={() => navigation.update({ panel: 'account-auth', tabs: { ...navigation.current.tabs, 'account-auth': 'projects' } })}
        >
          Choose a project
        </button>
      }
    >
      Select a project to see its {what}.
    </EmptyState>
  );
}

// A plain list of records whose shape the panel does not know in detail; `selectedId` marks the
// record the view was opened on; `historyKind`, the version history's kind of the records, gives
// each a "History" action.
export function RecordList({
  items,
  empty,
  selectedId = null,
  historyKind,
}: {
  items: unknown[];
  empty: ReactNode;
  selectedId?: string | null;
  historyKind?: string;
}) {
  if (items.length === 0) return <>{empty}</>;
  return (
    <ul className="records">
      {items.map((item, index) => {
        const record = (item ?? {}) as Record<string, unknown>;
        const title = String(record.title ?? record.name ?? record.summary ?? record.id ?? `#${index + 1}`);
        const status = record.status ?? record.state;
        const detail = record.description ?? record.body ?? record.path;
        const selected = selectedId !== null && record.id === selectedId;
        return (
          <li
            key={String(record.id ?? index)}
            className={selected ? 'record selected focused' : 'record'}
            aria-current={selected ? 'true' : undefined}
            data-record-id={typeof record.id === 'string' ? record.id : undefined}
          >
            <div className="record-main">
              <span className="record-title">{title}</span>
              {typeof detail === 'string' && detail ? <span className="record-detail">{detail}</span> : null}
            </div>
            {typeof status === 'string' ? <span className="badge">{status}</span> : null}
            {historyKind && typeof record.id === 'string' ? <RecordHistoryButton entityType={historyKind} entityId={record.id} name={title} /> : null}
          </li>
        );
      })}
    </ul>
  );
}

// A delete that asks once more: the action button, then "Confirm …" and "Keep". The parent holds
// `confirming` so that it can close the question when the delete has gone through.
export function ConfirmDelete({
  confirming,
  onConfirmingChange,
  pending = false,
  onDelete,
  verb = 'Delete',
}: {
  confirming: boolean;
  onConfirmingChange: (confirming: boolean) => void;
  pending?: boolean;
  onDelete: () => void;
  verb?: string;
}) {
  if (!confirming) {
    return (
      <button type="button" className="button secondary" onClick={() => onConfirmingChange(true)}>
        {verb}
      </button>
    );
  }
  return (
    <>
      <button type="button" className="button danger" disabled={pending} onClick={onDelete}>
        Confirm {verb.toLowerCase()}
      </button>
      <button type="button" className="button secondary" onClick={() => onConfirmingChange(false)}>
        Keep
      </button>
    </>
  );
}
