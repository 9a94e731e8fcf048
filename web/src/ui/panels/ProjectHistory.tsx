// A project's history as a paged timeline: its planning events and full drift scans, newest first,
// one page at a time through the history route's cursor. A section of the Projects panel's detail
// area, which frames it.
import { type InfiniteData, useInfiniteQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { useServices } from '../../services';
import { EmptyState, QueryState } from '../common';
import type { SpecEventView } from '../version_history';

// One planning event, as the record history of the History panel reads it too.
export type HistoryEvent = SpecEventView;

export type HistoryScan = {
  id: string;
  generated_at: string;
  source: string | null;
  severity: 'high' | 'medium' | 'low' | null;
  counts: { high: number; medium: number; low: number };
  entries: unknown[];
};

export type HistoryItem = { kind: 'event'; event: HistoryEvent } | { kind: 'drift_scan'; scan: HistoryScan };
export type HistoryPage = { items: HistoryItem[]; next_cursor: string | null; last_scanned_at: string | null };

const kPageSize = 25;

export function historyPath(projectId: string, cursor: string | null, includeScans: boolean): string {
  const query = new URLSearchParams({ limit: String(kPageSize), include_scans: String(includeScans) });
  if (cursor) query.set('cursor', cursor);
  return `/api/v1/internal/project/${encodeURIComponent(projectId)}/history?${query.toString()}`;
}

function when(text: string): string {
  const at = new Date(text);
  return Number.isNaN(at.getTime()) ? text : at.toLocaleString();
}

function entityLabel(type: string): string {
  return type.replace(/_/g, ' ');
}

function EventEntry({ event }: { event: HistoryEvent }) {
  const change = event.field_changed ? ` · ${event.field_changed}` : '';
  const by = event.actor_detail ? `${event.actor} (${event.actor_detail})` : event.actor;
  return (
    <li className="record history-entry" data-kind="event">
      <div className="record-main">
        <span className="record-title">
          {entityLabel(event.entity_type)} {event.event_type}
          {change}
        </span>
        <span className="record-detail">
          {when(event.timestamp)} · by {by} · <code>{event.entity_id}</code>
        </span>
      </div>
      {event.verified ? <span className="badge">verified</span> : null}
    </li>
  );
}

function ScanEntry({ scan }: { scan: HistoryScan }) {
  const { high, medium, low } = scan.counts;
  const findings = high + medium + low;
  return (
    <li className="record history-entry" data-kind="drift_scan">
      <div className="record-main">
        <span className="record-title">Drift scan{scan.source ? ` (${scan.source})` : ''}</span>
        <span className="record-detail">
          {when(scan.generated_at)} · {findings === 0 ? 'no findings' : `${high} high, ${medium} medium, ${low} low`}
        </span>
      </div>
      {scan.severity ? <span className={scan.severity === 'high' ? 'badge warn' : 'badge'}>{scan.severity}</span> : null}
    </li>
  );
}

export function ProjectHistory({ projectId }: { projectId: string }) {
  const { api } = useServices();
  const [includeScans, setIncludeScans] = useState(true);
  const history = useInfiniteQuery<HistoryPage | undefined, Error, InfiniteData<HistoryPage | undefined>, readonly unknown[], string | null>({
    queryKey: ['project-history', projectId, includeScans],
    initialPageParam: null,
    queryFn: ({ pageParam }) => api.request<HistoryPage>('GET', historyPath(projectId, pageParam, includeScans)),
    getNextPageParam: (last) => last?.next_cursor ?? undefined,
  });
  const lastScan = history.data?.pages[0]?.last_scanned_at ?? null;
  return (
    <div className="stack project-history">
      <div className="button-row">
        <span className="muted small">{lastScan ? `Last full drift scan: ${when(lastScan)}` : 'No full drift scan yet.'}</span>
        <label className="small">
          <input type="checkbox" checked={includeScans} onChange={(event) => setIncludeScans(event.target.checked)} /> Show drift scans
        </label>
      </div>
      <QueryState query={history} what="history">
        {(data) => {
          const items = data.pages.flatMap((page) => page?.items ?? []);
          if (items.length === 0) {
            return <EmptyState title="Nothing recorded yet">Changes to the project's plan and its drift scans will appear here.</EmptyState>;
          }
          return (
            <div className="stack">
              <ol className="records history-timeline" aria-label="Project history">
                {items.map((item) =>
                  item.kind === 'event' ? (
                    <EventEntry key={`e${item.event.id}`} event={item.event} />
                  ) : (
                    <ScanEntry key={`s${item.scan.id}`} scan={item.scan} />
                  ),
                )}
              </ol>
              {history.hasNextPage ? (
                <button
                  type="button"
                  className="button secondary history-more"
                  disabled={history.isFetchingNextPage}
                  onClick={() => void history.fetchNextPage()}
                >
                  {history.isFetchingNextPage ? 'Loading…' : 'Show older'}
                </button>
              ) : null}
            </div>
          );
        }}
      </QueryState>
    </div>
  );
}
