// The Receipts view: the project's tickets coloured by their receipt's board state with the reason
// in words, the receipts that wait for the developer (or the quiet or empty ones), a receipt opened
// with its judgement, verdict, claims and versions, dismissal of an empty unattributed receipt, the
// export (the written file's path is shown) and the metrics.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import './receipts.css';
import './verdict.css';
import { apiErrorMessage } from '../../api/errors';
import { useServices } from '../../services';
import { NeedsProject, PanelHeader, QueryState, Tabs, usePanelTab } from '../common';
import { useApiRead, useSelectedProject } from '../queries';
import { TicketName, useTaskNames } from '../task_names';
import { proposalLabel, type ReceiptView } from '../receipts';
import {
  type ExportAnswer,
  exportMessage,
  exportPath,
  groupByColor,
  kReceiptFilters,
  type ReceiptFilter,
  receiptsListPath,
} from '../receipts_board';
import { boardReasonLabel, type BoardTicket, type ReceiptVerdictView } from '../verdict';
import { ClaimsSheet } from './ClaimsSheet';
import { ReceiptJudgement } from './ReceiptJudgement';
import { ReceiptMetrics } from './ReceiptMetrics';
import { ReceiptVerdict } from './ReceiptVerdict';
import { TaskReceipts } from './TaskReceipts';

type ListedReceipt = ReceiptView & { project_id?: string; verdict?: ReceiptVerdictView | null; dismissed_at?: string | null; awaiting?: boolean };

const boardKey = (projectId: string) => ['board-state', projectId] as const;
const listKey = (projectId: string, filter: ReceiptFilter) => ['receipts', projectId, filter] as const;

// Ticket names by id, read phase by phase; until they arrive (or when a read fails) a ticket shows
// its id.
function ExportButton({ projectId }: { projectId: string }) {
  const { api } = useServices();
  const [packets, setPackets] = useState(false);
  const run = useMutation({
    mutationFn: () => api.request<ExportAnswer>('POST', exportPath(projectId, packets), { expected: [400, 404, 409] }),
  });
  return (
    <div className="receipts-export stack" aria-label="Export">
      <div className="button-row">
        <label className="small">
          <input type="checkbox" checked={packets} onChange={(event) => setPackets(event.target.checked)} /> with judgement packets
        </label>
        <button type="button" className="button secondary" disabled={run.isPending} onClick={() => run.mutate()}>
          {run.isPending ? 'Exporting…' : 'Export receipts'}
        </button>
      </div>
      {run.isSuccess ? (
        <p className="small" role="status" data-field="export-path">
          {exportMessage(run.data)}
        </p>
      ) : null}
      {run.isError ? (
        <p className="inline-error" role="alert" data-field="export-error">
          {apiErrorMessage(run.error)}
        </p>
      ) : null}
    </div>
  );
}

function TicketDetail({ projectId, taskId }: { projectId: string; taskId: string }) {
  const names = useTaskNames(projectId);
  return (
    <section className="receipts-detail stack" aria-label="Ticket receipts" data-open-task={taskId}>
      <h3>
        Ticket <TicketName names={names} taskId={taskId} />
      </h3>
      <ClaimsSheet taskId={taskId} projectId={projectId} />
      <TaskReceipts taskId={taskId} />
    </section>
  );
}

function BoardTab({ projectId, open, onOpen }: { projectId: string; open: string | null; onOpen: (taskId: string) => void }) {
  const names = useTaskNames(projectId);
  const board = useApiRead<{ tickets: BoardTicket[] }>(
    boardKey(projectId),
    `/api/v1/internal/receipts/board-state?project_id=${encodeURIComponent(projectId)}`,
    { expected: [404] },
  );
  return (
    <QueryState query={board} what="board">
      {(value) => {
        const groups = groupByColor(value?.tickets ?? []);
        if (groups.length === 0) return <p className="muted small">No ticket has a receipt yet.</p>;
        return (
          <div className="receipts-board stack" aria-label="Receipt board">
            {groups.map((group) => (
              <section key={group.state} className="receipts-board-group" data-board-group={group.state}>
                <h4>
                  {group.label} <span className="muted small">({group.tickets.length})</span>
                </h4>
                <ul>
                  {group.tickets.map((ticket) => (
                    <li key={ticket.task_id} data-ticket={ticket.task_id}>
                      <button
                        type="button"
                        className={ticket.task_id === open ? 'link active' : 'link'}
                        aria-pressed={ticket.task_id === open}
                        onClick={() => onOpen(ticket.task_id)}
                      >
                        <TicketName names={names} taskId={ticket.task_id} />
                      </button>{' '}
                      <span className={`chip board-state ${ticket.state}`} data-board-state={ticket.state} data-board-reason={ticket.reason}>
                        {boardReasonLabel(ticket.reason)}
                      </span>
                    </li>
                  ))}
                </ul>
              </section>
            ))}
          </div>
        );
      }}
    </QueryState>
  );
}

function DismissButton({ projectId, receipt }: { projectId: string; receipt: ListedReceipt }) {
  const { api } = useServices();
  const client = useQueryClient();
  const dismiss = useMutation({
    mutationFn: () =>
      api.requestWithCapability<ListedReceipt>('PUT', `/api/v1/internal/receipts/${encodeURIComponent(receipt.id)}/dismiss`, {
        expected: [400, 403, 404, 409],
      }),
    onSuccess: () => {
      void client.invalidateQueries({ queryKey: ['receipts', projectId] });
      void client.invalidateQueries({ queryKey: boardKey(projectId) });
    },
  });
  const dismissedAt = dismiss.data?.dismissed_at ?? receipt.dismissed_at;
  if (dismissedAt) {
    return (
      <p className="small" data-field="dismissed-at">
        Dismissed {new Date(dismissedAt).toLocaleString()}
      </p>
    );
  }
  return (
    <div className="stack">
      <div className="button-row">
        <button type="button" className="button secondary" disabled={dismiss.isPending} onClick={() => dismiss.mutate()}>
          Dismiss
        </button>
      </div>
      {dismiss.isError ? (
        <p className="inline-error" role="alert" data-field="dismiss-error">
          {apiErrorMessage(dismiss.error)}
        </p>
      ) : null}
    </div>
  );
}

function ListedReceiptItem({ projectId, receipt, open, onOpen }: { projectId: string; receipt: ListedReceipt; open: boolean; onOpen: () => void }) {
  const client = useQueryClient();
  const names = useTaskNames(projectId);
  return (
    <li className="receipt-version" data-receipt-id={receipt.id} data-proposal={receipt.proposal}>
      <button type="button" className="link" aria-expanded={open} onClick={onOpen}>
        <TicketName names={names} taskId={receipt.task_id} />
      </button>{' '}
      <span className={`chip receipt-proposal ${receipt.proposal}`}>{proposalLabel(receipt.proposal)}</span>{' '}
      <time className="muted small" dateTime={receipt.built_at}>
        {new Date(receipt.built_at).toLocaleString()}
      </time>
      {open ? (
        <div className="stack">
          <ReceiptJudgement view={receipt} />
          <ReceiptVerdict
            receiptId={receipt.id}
            verdict={receipt.verdict}
            onGiven={() => void client.invalidateQueries({ queryKey: ['receipts', projectId] })}
          />
          <DismissButton projectId={projectId} receipt={receipt} />
        </div>
      ) : null}
    </li>
  );
}

function ListTab({ projectId }: { projectId: string }) {
  const [filter, setFilter] = useState<ReceiptFilter>('default');
  const [open, setOpen] = useState<string | null>(null);
  const list = useApiRead<{ receipts: ListedReceipt[] }>(listKey(projectId, filter), receiptsListPath(projectId, filter), {
    expected: [400, 404],
  });
  return (
    <div className="stack">
      <div className="button-row" role="group" aria-label="Receipt selection">
        {kReceiptFilters.map((choice) => (
          <button
            key={choice.filter}
            type="button"
            className={choice.filter === filter ? 'button' : 'button secondary'}
            aria-pressed={choice.filter === filter}
            onClick={() => setFilter(choice.filter)}
          >
            {choice.label}
          </button>
        ))}
      </div>
      <QueryState query={list} what="receipts">
        {(value) =>
          !value || value.receipts.length === 0 ? (
            <p className="muted small">No receipt in this selection.</p>
          ) : (
            <ol className="receipt-versions" aria-label="Receipts">
              {value.receipts.map((receipt) => (
                <ListedReceiptItem
                  key={receipt.id}
                  projectId={projectId}
                  receipt={receipt}
                  open={receipt.id === open}
                  onOpen={() => setOpen(receipt.id === open ? null : receipt.id)}
                />
              ))}
            </ol>
          )
        }
      </QueryState>
    </div>
  );
}

export default function Receipts() {
  const selection = useSelectedProject();
  const [tab, setTab] = usePanelTab('receipts', 'board');
  const [openTask, setOpenTask] = useState<string | null>(null);
  if (!selection.id) return <NeedsProject what="receipts" />;
  const projectId = selection.id;
  return (
    <section className="panel receipts-panel" aria-label="Receipts">
      <PanelHeader title="Receipts" subtitle="What the agents built, how it was judged and what you decided." actions={<ExportButton projectId={projectId} />} />
      <Tabs
        tabs={[
          { id: 'board', label: 'Board' },
          { id: 'list', label: 'Receipts' },
          { id: 'metrics', label: 'Metrics' },
        ]}
        active={tab}
        onSelect={setTab}
      />
      {tab === 'board' ? (
        <div className="receipts-board-layout">
          <BoardTab projectId={projectId} open={openTask} onOpen={setOpenTask} />
          {openTask ? <TicketDetail projectId={projectId} taskId={openTask} /> : null}
        </div>
      ) : null}
      {tab === 'list' ? <ListTab projectId={projectId} /> : null}
      {tab === 'metrics' ? <ReceiptMetrics projectId={projectId} /> : null}
    </section>
  );
}
