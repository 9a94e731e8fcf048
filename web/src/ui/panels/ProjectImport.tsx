// Importing an existing project folder: the developer picks the folder, which is connected to the
// selected project and scanned; the items the scan found are reviewed by category (accepted,
// rejected, edited or moved to another scope) and applied, and the gaps it left open are priced
// and chosen for a second pass, whose answers join the review. The verdicts are the developer's
// and go with the page's UI capability; the program's refusals are shown where they were asked for.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { type FormEvent, useState } from 'react';
import { ApiRequestError } from '../../api/errors';
import { useServices } from '../../services';
import { invoke } from '../../transport/invoke';
import { Card, EmptyState, NeedsProject, PanelHeader, QueryState, Row, Tabs, usePanelTab } from '../common';
import { type GapEstimate, isSecondPass } from '../import_results';
import {
  categoryLabel,
  confidenceText,
  connectionPath,
  gapsPath,
  type ImportGap,
  type ImportItem,
  groupByCategory,
  itemPreview,
  itemScopePath,
  itemsPath,
  itemStatusPath,
  kConnectPath,
  kScanPath,
  kScopeLevels,
  kSelectGapsPath,
  nodeText,
  type RepoConnection,
  rememberedScan,
  rememberScan,
  type ScanAnswer,
  scanSummary,
  scopeBody,
  type ScopeLevel,
  scopeText,
  suggestedSources,
} from '../project_import';
import { useSelectedProject } from '../queries';
import { ApplyCard } from './ImportApply';
import { GapPrice, SecondPass, useGapEstimate } from './ImportSecondPass';
import { sayFolderNote } from './ProjectFolder';
import { connectionKey, failureText, gapsKey, itemsKey, Refusal } from './import_shared';
import './project_import.css';

// Longer previews are cut in the list; the whole text is one click away.
const kPreviewChars = 600;

const localStore = () => {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
};

// The project's connection, or null while it has none.
function useConnection(projectId: string) {
  const { api } = useServices();
  return useQuery({
    queryKey: connectionKey(projectId),
    queryFn: async () => {
      try {
        return (await api.request<RepoConnection>('GET', connectionPath(projectId), { expected: [404] })) ?? null;
      } catch (error) {
        if (error instanceof ApiRequestError && error.status === 404) return null;
        throw error;
      }
    },
  });
}

type Step = 'choosing' | 'connecting' | 'scanning';
const kStepText: Record<Step, string> = {
  choosing: 'Choosing a folder…',
  connecting: 'Connecting the folder…',
  scanning: 'Scanning the folder…',
};

// Picks and connects a folder (unless only a rescan is asked for), then scans it. A scan is
// called a rescan only after one this page took: the program's own spec nodes of a project make
// every scan a comparison with what is there.
function ScanCard({ projectId, scannedBefore, onScanned }: { projectId: string; scannedBefore: boolean; onScanned: (answer: ScanAnswer) => void }) {
  const { api } = useServices();
  const client = useQueryClient();
  const connection = useConnection(projectId);
  const [step, setStep] = useState<Step | null>(null);
  const [again, setAgain] = useState(scannedBefore);
  const run = useMutation({
    mutationFn: async (pick: boolean): Promise<ScanAnswer | null> => {
      setAgain(scannedBefore);
      try {
        if (pick) {
          setStep('choosing');
          const path = await invoke<string | null>('select_project_directory');
          if (path === null) return null;
          // The same folder again needs no second connection.
          if (path !== connection.data?.path) {
            setStep('connecting');
            const connected = await api.requestWithCapability<RepoConnection>('POST', kConnectPath, {
              body: { project_id: projectId, path },
              expected: [400, 403, 404, 409],
            });
            sayFolderNote(connected?.folder_note);
            void client.invalidateQueries({ queryKey: connectionKey(projectId) });
          }
        }
        setStep('scanning');
        return (await api.request<ScanAnswer>('POST', kScanPath, { body: { project_id: projectId }, expected: [400, 404, 500] })) ?? null;
      } finally {
        setStep(null);
      }
    },
    onSuccess: (answer) => {
      void client.invalidateQueries({ queryKey: connectionKey(projectId) });
      if (answer) onScanned(answer);
    },
  });
  const folder = connection.data;
  return (
    <Card
      title="Folder"
      className="import-folder"
      aside={
        <div className="button-row">
          <button type="button" className="button" disabled={run.isPending} onClick={() => run.mutate(true)}>
            {folder ? 'Choose another folder…' : 'Choose folder…'}
          </button>
          {folder ? (
            <button type="button" className="button secondary" disabled={run.isPending} onClick={() => run.mutate(false)}>
              {scannedBefore ? 'Scan again' : 'Scan'}
            </button>
          ) : null}
        </div>
      }
    >
      <QueryState query={connection} what="folder connection">
        {(value) =>
          value ? (
            <>
              <Row label="Folder">
                <code data-field="folder">{value.path}</code>
              </Row>
              <Row label="Scan">
                <span data-field="scan-status">{value.scan_status}</span>
                {value.last_scanned_at ? <span className="muted"> · last scanned {value.last_scanned_at}</span> : null}
              </Row>
            </>
          ) : (
            <p className="muted">No folder connected. Choose the project's folder; Kestrune reads it (secrets redacted) and lists what it finds.</p>
          )
        }
      </QueryState>
      {step ? (
        <p className="import-progress" role="status" aria-busy="true">
          <span className="import-spinner" aria-hidden="true" /> {kStepText[step]}
        </p>
      ) : null}
      {run.isSuccess && run.data ? (
        <p className="small import-scan-summary" role="status">
          {scanSummary({ ...run.data, is_rescan: run.data.is_rescan && again })}
        </p>
      ) : null}
      <Refusal error={run.isError ? failureText(run.error) : null} />
    </Card>
  );
}

// Writes of one item; every answer reloads the scan's items.
function useItemWrite(scanId: string, onDone: () => void) {
  const { api } = useServices();
  const client = useQueryClient();
  const [refusal, setRefusal] = useState<string | null>(null);
  const write = useMutation({
    mutationFn: ({ path, body }: { path: string; body: Record<string, unknown> }) =>
      api.requestWithCapability('PUT', path, { body, expected: [400, 403, 404, 500] }),
    onSuccess: () => {
      setRefusal(null);
      onDone();
      void client.invalidateQueries({ queryKey: itemsKey(scanId) });
    },
    onError: (error) => setRefusal(failureText(error)),
  });
  return { write, refusal, setRefusal };
}

function EditForm({ item, pending, onSave, onCancel }: { item: ImportItem; pending: boolean; onSave: (text: string) => void; onCancel: () => void }) {
  const [text, setText] = useState(() => nodeText(item.content));
  return (
    <form
      className="import-form"
      aria-label={`Edit ${item.title}`}
      onSubmit={(event: FormEvent) => {
        event.preventDefault();
        onSave(text);
      }}
    >
      <textarea aria-label="Edited content" rows={8} value={text} onChange={(event) => setText(event.target.value)} />
      <div className="button-row">
        <button type="submit" className="button" disabled={pending}>
          Save edit
        </button>
        <button type="button" className="button secondary" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </form>
  );
}

function ScopeForm({
  item,
  pending,
  onSave,
  onRefuse,
  onCancel,
}: {
  item: ImportItem;
  pending: boolean;
  onSave: (body: Record<string, unknown>) => void;
  onRefuse: (message: string) => void;
  onCancel: () => void;
}) {
  const [level, setLevel] = useState<ScopeLevel>(item.scope_level);
  const [name, setName] = useState(item.scope_name);
  return (
    <form
      className="import-form import-scope-form"
      aria-label={`Scope of ${item.title}`}
      onSubmit={(event: FormEvent) => {
        event.preventDefault();
        const checked = scopeBody(level, name);
        if (checked.ok) onSave(checked.body);
        else onRefuse(checked.message);
      }}
    >
      <select aria-label="Scope level" value={level} onChange={(event) => setLevel(event.target.value as ScopeLevel)}>
        {kScopeLevels.map((option) => (
          <option key={option} value={option}>
            {option}
          </option>
        ))}
      </select>
      <input
        className="input"
        aria-label="Scope name"
        value={level === 'project' ? '' : name}
        disabled={level === 'project'}
        placeholder={level === 'project' ? '(whole project)' : 'billing'}
        onChange={(event) => setName(event.target.value)}
      />
      <button type="submit" className="button" disabled={pending}>
        Save scope
      </button>
      <button type="button" className="button secondary" onClick={onCancel}>
        Cancel
      </button>
    </form>
  );
}

function ItemPreview({ item }: { item: ImportItem }) {
  const preview = itemPreview(item.content);
  if (item.change_type === 'orphaned') {
    return <p className="small muted">The scan no longer finds this file; applying removes what maps to it.</p>;
  }
  const cut = preview.text.length > kPreviewChars;
  return (
    <>
      {preview.text ? (
        <pre className="import-preview" data-field="preview">
          {cut ? `${preview.text.slice(0, kPreviewChars)}…` : preview.text}
        </pre>
      ) : (
        <p className="small muted" data-field="preview">
          Path only: the file's content is not kept.
        </p>
      )}
      {cut || preview.details ? (
        <details className="import-details">
          <summary>{cut ? 'Whole content' : 'Details'}</summary>
          {cut ? <pre className="import-preview">{preview.text}</pre> : null}
          {preview.details ? <pre className="import-preview">{preview.details}</pre> : null}
        </details>
      ) : null}
    </>
  );
}

type Opened = 'edit' | 'scope' | null;

function ItemRow({ item }: { item: ImportItem }) {
  const [opened, setOpened] = useState<Opened>(null);
  const { write, refusal, setRefusal } = useItemWrite(item.scan_id, () => setOpened(null));
  const setStatus = (status: string, edited_content?: string) =>
    write.mutate({ path: itemStatusPath(item.id), body: edited_content === undefined ? { status } : { status, edited_content } });
  return (
    <li className="import-item" data-item-id={item.id} data-status={item.status} data-change-type={item.change_type} data-pass={item.pass}>
      <div className="import-item-head">
        <strong className="import-item-title">{item.title}</strong>
        {item.source_path ? <code className="small">{item.source_path}</code> : null}
      </div>
      <div className="import-item-facts">
        <span className={`chip change-${item.change_type}`} data-field="change-type">
          {item.change_type}
        </span>
        {isSecondPass(item) ? (
          <span className="chip import-second-pass-mark" data-field="pass" title="Added by the second pass from the gateway's answer">
            second pass
          </span>
        ) : null}
        <span className="chip" data-field="confidence">
          {confidenceText(item.confidence)}
        </span>
        <span className="chip" data-field="scope">
          {scopeText(item.scope_level, item.scope_name)}
        </span>
        <span className={`badge status-${item.status}`} data-field="status">
          {item.status}
        </span>
      </div>
      {opened === 'edit' ? (
        <EditForm item={item} pending={write.isPending} onSave={(text) => setStatus('edited', text)} onCancel={() => setOpened(null)} />
      ) : (
        <ItemPreview item={item} />
      )}
      {opened === 'scope' ? (
        <ScopeForm
          item={item}
          pending={write.isPending}
          onSave={(body) => write.mutate({ path: itemScopePath(item.id), body })}
          onRefuse={setRefusal}
          onCancel={() => setOpened(null)}
        />
      ) : null}
      {opened === null ? (
        <div className="button-row">
          <button type="button" className="button secondary" disabled={write.isPending || item.status === 'accepted'} onClick={() => setStatus('accepted')}>
            Accept
          </button>
          <button type="button" className="button secondary" disabled={write.isPending || item.status === 'rejected'} onClick={() => setStatus('rejected')}>
            Reject
          </button>
          <button type="button" className="button secondary" onClick={() => setOpened('edit')}>
            Edit
          </button>
          <button type="button" className="button secondary" onClick={() => setOpened('scope')}>
            Change scope
          </button>
        </div>
      ) : null}
      <Refusal error={refusal} />
    </li>
  );
}

function ItemsReview({ projectId, scanId }: { projectId: string; scanId: string }) {
  const { api } = useServices();
  const items = useQuery({
    queryKey: itemsKey(scanId),
    queryFn: async () => (await api.request<ImportItem[]>('GET', itemsPath(scanId))) ?? [],
  });
  return (
    <QueryState query={items} what="import items">
      {(list) =>
        list.length === 0 ? (
          <EmptyState title="Nothing found">The scan found nothing to import in this folder.</EmptyState>
        ) : (
          <div className="stack">
            <ApplyCard projectId={projectId} scanId={scanId} items={list} />
            {groupByCategory(list).map((group) => (
              <section key={group.category} className="card import-category" data-category={group.category} aria-label={group.label}>
                <div className="card-head">
                  <h2>{group.label}</h2>
                  <span className="badge">{group.items.length}</span>
                </div>
                <ul className="import-items">
                  {group.items.map((item) => (
                    <ItemRow key={item.id} item={item} />
                  ))}
                </ul>
              </section>
            ))}
          </div>
        )
      }
    </QueryState>
  );
}

function GapChoice({ scanId, gaps, prices }: { scanId: string; gaps: ImportGap[]; prices: Map<string, GapEstimate> }) {
  const { api } = useServices();
  const client = useQueryClient();
  const [chosen, setChosen] = useState(() => new Set(gaps.filter((gap) => gap.selected === 1).map((gap) => gap.id)));
  const select = useMutation({
    mutationFn: (gapIds: string[]) =>
      api.requestWithCapability('POST', kSelectGapsPath, { body: { scan_id: scanId, gap_ids: gapIds }, expected: [400, 403, 404, 500] }),
    onSuccess: () => void client.invalidateQueries({ queryKey: gapsKey(scanId) }),
  });
  const toggle = (id: string, on: boolean) =>
    setChosen((current) => {
      const next = new Set(current);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });
  return (
    <form
      className="import-gaps"
      aria-label="Gaps for the second pass"
      onSubmit={(event: FormEvent) => {
        event.preventDefault();
        // In the list's order, so the request reads like the page.
        select.mutate(gaps.filter((gap) => chosen.has(gap.id)).map((gap) => gap.id));
      }}
    >
      <ul className="import-gap-list">
        {gaps.map((gap) => {
          const sources = suggestedSources(gap);
          return (
            <li key={gap.id} className="import-gap" data-gap-id={gap.id} data-selected={gap.selected}>
              <label className="import-gap-choice">
                <input type="checkbox" checked={chosen.has(gap.id)} onChange={(event) => toggle(gap.id, event.target.checked)} />{' '}
                <span className="chip">{categoryLabel(gap.category)}</span> <span>{gap.description}</span>{' '}
                <GapPrice estimate={prices.get(gap.id)} />
              </label>
              {sources.length > 0 ? (
                <p className="small muted">
                  Look at:{' '}
                  {sources.map((source, index) => (
                    <span key={source}>
                      {index > 0 ? ', ' : ''}
                      <code>{source}</code>
                    </span>
                  ))}
                </p>
              ) : null}
              {gap.processed_at ? <p className="small muted">Analysed {gap.processed_at}</p> : null}
            </li>
          );
        })}
      </ul>
      <div className="button-row">
        <button type="submit" className="button" disabled={select.isPending}>
          Choose for the second pass
        </button>
      </div>
      {select.isSuccess ? (
        <p className="small import-gaps-saved" role="status">
          {chosen.size === 1 ? '1 gap is' : `${chosen.size} gaps are`} chosen for the second pass.
        </p>
      ) : null}
      <Refusal error={select.isError ? failureText(select.error) : null} />
    </form>
  );
}

function GapsReview({ projectId, scanId }: { projectId: string; scanId: string }) {
  const { api } = useServices();
  const estimate = useGapEstimate(scanId);
  const prices = new Map((estimate.data?.gap_estimates ?? []).map((entry) => [entry.gap_id, entry]));
  const gaps = useQuery({
    queryKey: gapsKey(scanId),
    queryFn: async () => (await api.request<ImportGap[]>('GET', gapsPath(scanId))) ?? [],
  });
  return (
    <QueryState query={gaps} what="gaps">
      {(list) =>
        list.length === 0 ? (
          <EmptyState title="No gaps">The scan left no open questions about this folder.</EmptyState>
        ) : (
          <Card title="Gaps">
            <p className="small muted">Check the gaps a second pass should look into.</p>
            <GapChoice scanId={scanId} gaps={list} prices={prices} />
            <SecondPass projectId={projectId} scanId={scanId} gaps={list} estimate={estimate} />
          </Card>
        )
      }
    </QueryState>
  );
}

function ImportView({ projectId }: { projectId: string }) {
  const [tab, setTab] = usePanelTab('project-import', 'items');
  const [scanId, setScanId] = useState(() => rememberedScan(localStore(), projectId));
  return (
    <>
      <ScanCard
        projectId={projectId}
        scannedBefore={scanId !== null}
        onScanned={(answer) => {
          rememberScan(localStore(), projectId, answer.scan_id);
          setScanId(answer.scan_id);
        }}
      />
      <Tabs
        tabs={[
          { id: 'items', label: 'Items' },
          { id: 'gaps', label: 'Gaps' },
        ]}
        active={tab}
        onSelect={setTab}
      />
      {!scanId ? (
        <EmptyState title="No scan yet">Choose the project's folder and scan it; what it finds is listed here to review.</EmptyState>
      ) : tab === 'gaps' ? (
        <GapsReview key={scanId} projectId={projectId} scanId={scanId} />
      ) : (
        <ItemsReview projectId={projectId} scanId={scanId} />
      )}
    </>
  );
}

export default function ProjectImport() {
  const { id } = useSelectedProject();
  return (
    <div className="panel">
      <PanelHeader title="Import" subtitle="Bring an existing project folder into Kestrune: scan it, then review what it found." />
      {id ? <ImportView key={id} projectId={id} /> : <NeedsProject what="import" />}
    </div>
  );
}
