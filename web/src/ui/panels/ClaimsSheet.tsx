// The Claims sheet of a task's newest judged receipt: the flagged files grouped by folder with how
// likely each is off plan, a label for each folder (expected / not expected / not mine), the
// attention prompt when the program mixes in a claim answered before, the flag items with their
// answers (keep, send back, move to a ticket, split into a new ticket), the whole-ticket answer,
// and the proposed moves of files between tickets to confirm or dismiss. Every answer is the
// developer's: it goes with the page's UI capability. A stale sheet is reloaded with a notice.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useRef, useState } from 'react';
import { apiErrorMessage } from '../../api/errors';
import { useServices } from '../../services';
import {
  type BelongsCandidate,
  type ClaimEntry,
  type ClaimLabel,
  type ClaimsSheet as SheetAnswer,
  type FlagAction,
  type FlagGroup,
  type ItemTarget,
  type PendingMoveView,
  type TaskFlags,
  answerText,
  candidateTickets,
  conflictNotice,
  flagItemRequest,
  itemOpen,
  kClaimLabels,
  labelRequest,
  movesOfTask,
  msToTap,
  probabilityText,
  wholeTicketRequest,
} from '../claims';
import { useApiRead } from '../queries';
import { receiptsKey } from './TaskReceipts';
import './claims.css';

const kInternal = '/api/v1/internal';

const claimsKey = (taskId: string) => ['task-claims', taskId] as const;
const flagsKey = (taskId: string) => ['task-flags', taskId] as const;
const movesKey = (projectId: string) => ['pending-moves', projectId] as const;

// When each item was first shown, so that a tap reports how long the developer looked at it.
function useShownAt() {
  const shown = useRef(new Map<string, number>());
  return (key: string) => {
    if (!shown.current.has(key)) shown.current.set(key, performance.now());
    return shown.current.get(key)!;
  };
}

function FlaggedFiles({ flagged }: { flagged: { path: string; p: number | null }[] }) {
  return (
    <ul className="claim-files" aria-label="Flagged files">
      {flagged.map(({ path, p }) => (
        <li key={path}>
          <code>{path}</code> <span className="chip claim-p">{probabilityText(p)}</span>
        </li>
      ))}
    </ul>
  );
}

function Candidates({ taskId, hash, onPick, label }: { taskId: string; hash: string; onPick: (id: string) => void; label: string }) {
  const [q, setQ] = useState('');
  const path = `${kInternal}/tasks/${encodeURIComponent(taskId)}/belongs-candidates?hash=${encodeURIComponent(hash)}&q=${encodeURIComponent(q)}`;
  const answer = useApiRead<{ siblings: BelongsCandidate[]; matches: BelongsCandidate[] }>(['belongs', taskId, hash, q], path);
  const options = candidateTickets(answer.data, taskId);
  return (
    <span className="claim-candidates">
      <input className="input" aria-label={`${label}: search tickets`} placeholder="Search tickets" value={q} onChange={(event) => setQ(event.target.value)} />
      <select className="input" aria-label={label} defaultValue="" onChange={(event) => event.target.value && onPick(event.target.value)}>
        <option value="">Choose a ticket…</option>
        {options.map((candidate) => (
          <option key={candidate.task_id} value={candidate.task_id}>
            {candidate.name}
            {candidate.shared_paths.length > 0 ? ' (has these files)' : ''}
          </option>
        ))}
      </select>
    </span>
  );
}

function ClaimRow({
  claim,
  busy,
  onLabel,
}: {
  claim: ClaimEntry;
  busy: boolean;
  onLabel: (claim: ClaimEntry, label: ClaimLabel, belongsTo?: string) => void;
}) {
  const [placing, setPlacing] = useState(false);
  return (
    <li className={`claim ${claim.attention ? 'attention' : ''}`} data-claim-hash={claim.hash} data-group={claim.group}>
      {claim.attention ? (
        <p className="claim-attention" role="note">
          Still reading? You answered this folder before; answer it again as you see it now.
        </p>
      ) : null}
      <div className="claim-head">
        <strong className="claim-group">{claim.group}</strong> <span className="muted small">· {claim.provenance_class}</span>
      </div>
      <FlaggedFiles flagged={claim.flagged} />
      {claim.justification ? <p className="small">Agent's reason: {claim.justification}</p> : null}
      <div className="button-row">
        {kClaimLabels.map(({ value, text }) => (
          <button key={value} type="button" className="button secondary" disabled={busy} onClick={() => onLabel(claim, value)}>
            {text}
          </button>
        ))}
        {!claim.attention ? (
          <button type="button" className="button secondary" disabled={busy} onClick={() => setPlacing(!placing)}>
            Not mine: belongs to…
          </button>
        ) : null}
      </div>
      {placing ? (
        <Candidates taskId={claim.ticket_id} hash={claim.hash} label="Belongs to ticket" onPick={(id) => onLabel(claim, 'not_mine', id)} />
      ) : null}
    </li>
  );
}

function FlagItem({
  group,
  taskId,
  busy,
  onAnswer,
}: {
  group: FlagGroup;
  taskId: string;
  busy: boolean;
  onAnswer: (group: FlagGroup, action: FlagAction, target: ItemTarget) => void;
}) {
  const [moving, setMoving] = useState(false);
  const [name, setName] = useState('');
  const answered = answerText(group.answer);
  const open = itemOpen(group);
  return (
    <li className="flag-item" data-label-key={group.label_key} data-group={group.group}>
      <div className="claim-head">
        <strong>{group.group}</strong>
        {answered ? <span className="chip flag-answer"> {answered}</span> : null}
        {group.still_there ? <span className="muted small"> · files still there after the send-back</span> : null}
      </div>
      <FlaggedFiles flagged={group.flagged} />
      {open ? (
        <>
          <div className="button-row">
            <button type="button" className="button secondary" disabled={busy} onClick={() => onAnswer(group, 'keep', null)}>
              Keep
            </button>
            <button type="button" className="button secondary" disabled={busy} onClick={() => onAnswer(group, 'send_back', null)}>
              Send back
            </button>
            <button type="button" className="button secondary" disabled={busy} onClick={() => setMoving(!moving)}>
              Move to ticket…
            </button>
          </div>
          {moving ? (
            <Candidates taskId={taskId} hash={group.hash} label="Move to ticket" onPick={(id) => onAnswer(group, 'move_existing', { toTaskId: id })} />
          ) : null}
          <form
            className="flag-split"
            onSubmit={(event) => {
              event.preventDefault();
              if (name.trim()) onAnswer(group, 'move_new', { newTicketName: name });
            }}
          >
            <input className="input" aria-label="New ticket name" placeholder="New ticket name" value={name} onChange={(event) => setName(event.target.value)} />
            <button type="submit" className="button secondary" disabled={busy || !name.trim()}>
              Split into a new ticket
            </button>
          </form>
        </>
      ) : null}
      {group.moves.length > 0 ? (
        <ul className="small" aria-label="Moves of this item">
          {group.moves.map((move) => (
            <li key={move.id}>
              <code>{move.path}</code> → {move.to_task_name ?? move.to_task_id} ({move.status})
            </li>
          ))}
        </ul>
      ) : null}
    </li>
  );
}

function PendingMoves({ moves, busy, onDecide }: { moves: PendingMoveView[]; busy: boolean; onDecide: (id: string, decision: 'confirm' | 'dismiss') => void }) {
  if (moves.length === 0) return null;
  return (
    <div className="pending-moves">
      <h4>Proposed moves</h4>
      <ul aria-label="Proposed moves">
        {moves.map((move) => (
          <li key={move.id} data-move-id={move.id}>
            <code>{move.path}</code> <span className="muted small">({move.source.replace('_', ' ')})</span>
            <span className="button-row">
              <button type="button" className="button secondary" disabled={busy} onClick={() => onDecide(move.id, 'confirm')}>
                Confirm
              </button>
              <button type="button" className="button secondary" disabled={busy} onClick={() => onDecide(move.id, 'dismiss')}>
                Dismiss
              </button>
            </span>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function ClaimsSheet({ taskId, projectId }: { taskId: string; projectId: string }) {
  const { api } = useServices();
  const client = useQueryClient();
  const shownAt = useShownAt();
  const id = encodeURIComponent(taskId);
  const [notice, setNotice] = useState<string | null>(null);
  // Opening the sheet is what counts as interrupting the developer; later reloads only look.
  const consumed = useRef(false);
  const sheet = useQuery({
    queryKey: claimsKey(taskId),
    queryFn: () => {
      const consume = consumed.current ? '' : '?consume=true';
      consumed.current = true;
      return api.request<SheetAnswer>('GET', `${kInternal}/tasks/${id}/claims${consume}`, { expected: [404] });
    },
  });
  const flags = useQuery({
    queryKey: flagsKey(taskId),
    queryFn: () => api.request<TaskFlags>('GET', `${kInternal}/tasks/${id}/flags`, { expected: [404] }),
  });
  const moves = useApiRead<PendingMoveView[]>(movesKey(projectId), `${kInternal}/projects/${encodeURIComponent(projectId)}/pending-moves`);

  const reload = () => {
    void client.invalidateQueries({ queryKey: claimsKey(taskId) });
    void client.invalidateQueries({ queryKey: flagsKey(taskId) });
    void client.invalidateQueries({ queryKey: movesKey(projectId) });
    void client.invalidateQueries({ queryKey: receiptsKey(taskId) });
    void client.invalidateQueries({ queryKey: ['tasks'] });
    void client.invalidateQueries({ queryKey: ['task-comments', taskId] });
  };
  const write = useMutation({
    mutationFn: ({ method, path, body }: { method: string; path: string; body?: unknown }) =>
      api.requestWithCapability<unknown>(method, `${kInternal}${path}`, { body, expected: [400, 403, 404, 409] }),
    onMutate: () => setNotice(null),
    onError: (error) => setNotice(conflictNotice(error) ?? apiErrorMessage(error)),
    onSettled: reload,
  });

  const label = (claim: ClaimEntry, value: ClaimLabel, belongsTo?: string) => {
    const ms = msToTap(shownAt(`claim:${claim.hash}:${claim.attention}`), performance.now());
    write.mutate({ method: 'POST', path: `/claims/${encodeURIComponent(claim.hash)}/label`, body: labelRequest(claim, value, ms, belongsTo) });
  };
  const receiptId = flags.data?.receipt_id ?? null;
  const answerItem = (group: FlagGroup, action: FlagAction, target: ItemTarget) => {
    if (!receiptId) return;
    const ms = msToTap(shownAt(`item:${group.label_key}`), performance.now());
    write.mutate({ method: 'POST', path: `/receipts/${encodeURIComponent(receiptId)}/flag-actions`, body: flagItemRequest(group, action, ms, target) });
  };
  const answerWhole = (action: 'keep' | 'send_back') => {
    if (!receiptId) return;
    write.mutate({ method: 'POST', path: `/receipts/${encodeURIComponent(receiptId)}/flag-actions`, body: wholeTicketRequest(action) });
  };
  const decide = (moveId: string, decision: 'confirm' | 'dismiss') =>
    write.mutate({ method: 'PUT', path: `/pending-moves/${encodeURIComponent(moveId)}/${decision}` });

  const claims = sheet.data?.claims ?? [];
  const groups = flags.data?.groups ?? [];
  const whole = flags.data?.whole;
  const taskMoves = movesOfTask(moves.data ?? [], taskId);
  if (claims.length === 0 && groups.length === 0 && taskMoves.length === 0 && !whole?.applicable) {
    return (
      <section className="claims-sheet" aria-label="Claims" data-claims-task={taskId}>
        <p className="muted small">No flagged files: nothing waits for your answer.</p>
      </section>
    );
  }
  for (const claim of claims) shownAt(`claim:${claim.hash}:${claim.attention}`);
  for (const group of groups) shownAt(`item:${group.label_key}`);
  return (
    <section className="claims-sheet" aria-label="Claims" data-claims-task={taskId}>
      {notice ? (
        <p className="inline-error" role="alert">
          {notice}
        </p>
      ) : null}
      {claims.length > 0 ? (
        <>
          <h4>Label the flagged folders</h4>
          <ul className="claims" aria-label="Claims to label">
            {claims.map((claim) => (
              <ClaimRow key={`${claim.hash}:${claim.attention}`} claim={claim} busy={write.isPending} onLabel={label} />
            ))}
          </ul>
        </>
      ) : null}
      {groups.length > 0 ? (
        <>
          <h4>Flag items</h4>
          <ul className="flag-items" aria-label="Flag items">
            {groups.map((group) => (
              <FlagItem key={group.label_key} group={group} taskId={taskId} busy={write.isPending} onAnswer={answerItem} />
            ))}
          </ul>
        </>
      ) : null}
      {whole?.applicable ? (
        <div className="whole-ticket" aria-label="Whole ticket">
          {whole.reason ? <p className="small">{whole.reason}</p> : null}
          <div className="button-row">
            <button type="button" className="button secondary" disabled={write.isPending} onClick={() => answerWhole('keep')}>
              Keep the whole ticket
            </button>
            {whole.can_send_back ? (
              <button type="button" className="button secondary" disabled={write.isPending} onClick={() => answerWhole('send_back')}>
                Send the ticket back
              </button>
            ) : null}
          </div>
        </div>
      ) : null}
      <PendingMoves moves={taskMoves} busy={write.isPending} onDecide={decide} />
    </section>
  );
}
