// The review side of the Changes panel: a verdict (dismiss or accept) on one change, the ingestion
// of a pending change into the context map, the manual git sync and the purge of changes under
// ignored paths. A refusal is shown where it was asked for, not as a passing notice.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { apiErrorMessage } from '../../api/errors';
import { changesKey } from '../../live/families';
import { useServices } from '../../services';
import {
  ingestBody,
  ingestPath,
  isPending,
  kNodeTypes,
  kPurgePath,
  kSyncPath,
  type NodeDraft,
  type NodeType,
  purgeCountPath,
  purgeCountText,
  purgedText,
  type SyncAnswer,
  syncSummary,
  type Verdict,
  verdictPath,
} from '../change_review';
import type { ObservedChange } from '../changes';

function useRefreshChanges(projectId: string) {
  const client = useQueryClient();
  return () => void client.invalidateQueries({ queryKey: changesKey(projectId) });
}

function IngestForm({ change, onDone }: { change: ObservedChange; onDone: () => void }) {
  const { api } = useServices();
  const refresh = useRefreshChanges(change.project_id);
  const [draft, setDraft] = useState<NodeDraft>({ title: '', content: '', type: 'spec' });
  const [refusal, setRefusal] = useState<string | null>(null);
  const ingest = useMutation({
    mutationFn: (body: Record<string, unknown>) =>
      api.requestWithCapability<{ created_node_id: string | null }>('POST', ingestPath(change.id), {
        body,
        expected: [400, 404, 409],
      }),
    onSuccess: () => {
      setRefusal(null);
      refresh();
    },
    onError: (error) => setRefusal(apiErrorMessage(error)),
  });
  if (ingest.isSuccess) {
    return (
      <p className="small change-ingested" role="status">
        Added node <code>{ingest.data?.created_node_id ?? '—'}</code>{' '}
        <button type="button" className="button secondary" onClick={onDone}>
          Close
        </button>
      </p>
    );
  }
  const submit = () => {
    const checked = ingestBody(change.project_id, draft);
    if (!checked.ok) setRefusal(checked.message);
    else ingest.mutate(checked.body);
  };
  return (
    <form
      className="stack change-ingest"
      aria-label={`Ingest ${change.file_path}`}
      onSubmit={(event) => {
        event.preventDefault();
        submit();
      }}
    >
      <input aria-label="Node title" placeholder="Node title" value={draft.title} onChange={(e) => setDraft({ ...draft, title: e.target.value })} />
      <select aria-label="Node type" value={draft.type} onChange={(e) => setDraft({ ...draft, type: e.target.value as NodeType })}>
        {kNodeTypes.map((type) => (
          <option key={type} value={type}>
            {type}
          </option>
        ))}
      </select>
      <textarea aria-label="Node content" placeholder="What the map should know" value={draft.content} onChange={(e) => setDraft({ ...draft, content: e.target.value })} />
      {refusal ? (
        <p className="change-refusal" role="alert">
          {refusal}
        </p>
      ) : null}
      <div className="change-review-actions">
        <button type="submit" className="button" disabled={ingest.isPending}>
          Ingest
        </button>
        <button type="button" className="button secondary" onClick={onDone}>
          Cancel
        </button>
      </div>
    </form>
  );
}

export function ReviewActions({ change }: { change: ObservedChange }) {
  const { api } = useServices();
  const refresh = useRefreshChanges(change.project_id);
  const [ingesting, setIngesting] = useState(false);
  const verdict = useMutation({
    mutationFn: (user_action: Verdict) =>
      api.requestWithCapability<ObservedChange>('PUT', verdictPath(change.id), { body: { user_action }, expected: [400, 404, 409] }),
    onSuccess: refresh,
  });
  return (
    <div className="change-review">
      <span className="badge change-verdict" data-verdict={change.user_action}>
        {change.user_action}
      </span>
      <div className="change-review-actions">
        <button type="button" className="button secondary" disabled={verdict.isPending} onClick={() => verdict.mutate('dismissed')}>
          Dismiss
        </button>
        <button type="button" className="button secondary" disabled={verdict.isPending} onClick={() => verdict.mutate('accepted')}>
          Accept
        </button>
        {isPending(change) && !ingesting ? (
          <button type="button" className="button secondary" onClick={() => setIngesting(true)}>
            Ingest into the context map
          </button>
        ) : null}
      </div>
      {verdict.isError ? (
        <p className="change-refusal change-verdict-error" role="alert">
          {apiErrorMessage(verdict.error)}
        </p>
      ) : null}
      {ingesting ? <IngestForm change={change} onDone={() => setIngesting(false)} /> : null}
    </div>
  );
}

function SyncButton({ projectId }: { projectId: string }) {
  const { api } = useServices();
  const refresh = useRefreshChanges(projectId);
  const sync = useMutation({
    mutationFn: () => api.request<SyncAnswer>('POST', kSyncPath, { body: { project_id: projectId }, expected: [400, 404] }),
    onSuccess: refresh,
  });
  return (
    <div className="change-tool">
      <button type="button" className="button secondary" disabled={sync.isPending} onClick={() => sync.mutate()}>
        Sync git now
      </button>
      {sync.isSuccess && sync.data ? (
        <span className="small change-sync-summary" role="status">
          {syncSummary(sync.data)}
        </span>
      ) : null}
      {sync.isError ? (
        <span className="change-refusal" role="alert">
          {apiErrorMessage(sync.error)}
        </span>
      ) : null}
    </div>
  );
}

function PurgeIgnored({ projectId }: { projectId: string }) {
  const { api } = useServices();
  const refresh = useRefreshChanges(projectId);
  const count = useMutation({
    mutationFn: async () => (await api.request<{ count: number }>('GET', purgeCountPath(projectId), { expected: [400, 404] }))?.count ?? 0,
  });
  const purge = useMutation({
    mutationFn: async () =>
      (await api.requestWithCapability<{ purged: number }>('POST', kPurgePath, { body: { project_id: projectId }, expected: [400, 404] }))
        ?.purged ?? 0,
    onSuccess: () => {
      count.reset();
      refresh();
    },
  });
  const failure = count.error ?? purge.error;
  return (
    <div className="change-tool">
      {count.isSuccess ? (
        <>
          <span className="small change-purge-count">{purgeCountText(count.data)}</span>
          {count.data > 0 ? (
            <button type="button" className="button" disabled={purge.isPending} onClick={() => purge.mutate()}>
              Purge them
            </button>
          ) : null}
          <button type="button" className="button secondary" onClick={() => count.reset()}>
            Cancel
          </button>
        </>
      ) : (
        <button
          type="button"
          className="button secondary"
          disabled={count.isPending}
          onClick={() => {
            purge.reset();
            count.mutate();
          }}
        >
          Purge ignored paths
        </button>
      )}
      {purge.isSuccess ? (
        <span className="small change-purged" role="status">
          {purgedText(purge.data)}
        </span>
      ) : null}
      {failure ? (
        <span className="change-refusal" role="alert">
          {apiErrorMessage(failure)}
        </span>
      ) : null}
    </div>
  );
}

export function ChangeTools({ projectId }: { projectId: string }) {
  return (
    <div className="change-tools">
      <SyncButton projectId={projectId} />
      <PurgeIgnored projectId={projectId} />
    </div>
  );
}
