// The selected project's enforcement: how much of its plan can be checked by machine (the ten
// coverage counters), the pending proposals that would make more of it checkable, each with
// Accept and Reject, and the risks the risk scan dismissed. Refreshed when the plan or its
// proposals change, here or on a teammate's device.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import { apiErrorMessage } from '../../api/errors';
import {
  coverageKey,
  coveragePath,
  coverageRows,
  type EnforcementCoverage,
  type EnforcementProposal,
  payloadMembers,
  pendingProposalsPath,
  proposalsKey,
  settlePath,
  type Settlement,
  targetKindLabel,
  touchesEnforcement,
} from '../../enforcement/model';
import { useServices } from '../../services';
import { listen } from '../../transport/invoke';
import { notify } from '../notices';
import { dismissalText, kActivityPollMs, type RiskNoteRecord, riskNotesKey, riskNotesPath, stampText } from '../activity';
import { Card, EmptyState, NeedsProject, QueryState } from '../common';
import { useApiRead, useSelectedProject } from '../queries';

type Payload = { project_id?: unknown; entities?: unknown } | null;

// Both window events name the changed kinds of record: this device's writes and a teammate's.
function useEnforcementRefresh(projectId: string | null) {
  const client = useQueryClient();
  useEffect(() => {
    if (!projectId) return undefined;
    const refresh = (payload: Payload) => {
      if (payload?.project_id !== projectId || !Array.isArray(payload.entities) || !touchesEnforcement(payload.entities)) return;
      void client.invalidateQueries({ queryKey: coverageKey(projectId) });
      void client.invalidateQueries({ queryKey: proposalsKey(projectId) });
    };
    const unlisten = ['entities-changed', 'sync-applied'].map((event) => listen<Payload>(event, refresh));
    return () => unlisten.forEach((stop) => stop());
  }, [client, projectId]);
}

function CoverageTable({ coverage }: { coverage: EnforcementCoverage }) {
  return (
    <table className="table" aria-label="Enforcement coverage">
      <thead>
        <tr>
          <th>Plan item</th>
          <th>Total</th>
          <th>Enforceable</th>
        </tr>
      </thead>
      <tbody>
        {coverageRows(coverage).map((row) => (
          <tr key={row.kind}>
            <td>
              {row.label}
              <div className="muted small">enforceable with {row.checkable}</div>
            </td>
            <td data-counter={`${row.kind}_total`}>{row.total}</td>
            <td data-counter={`${row.kind}_enforceable`}>{row.enforceable}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function CoverageCard({ projectId }: { projectId: string }) {
  const coverage = useApiRead<EnforcementCoverage>(coverageKey(projectId), coveragePath(projectId));
  return (
    <Card title="Coverage">
      <QueryState query={coverage} what="coverage">
        {(value) => (value ? <CoverageTable coverage={value} /> : null)}
      </QueryState>
    </Card>
  );
}

function ProposalItem({ proposal }: { proposal: EnforcementProposal }) {
  const { api } = useServices();
  const client = useQueryClient();
  const settle = useMutation({
    mutationFn: (settlement: Settlement) => api.requestWithCapability<EnforcementProposal>('POST', settlePath(proposal.id, settlement)),
    onSuccess: (_settled, settlement) => {
      notify('success', settlement === 'accept' ? 'Proposal accepted into the plan' : 'Proposal rejected');
      void client.invalidateQueries({ queryKey: coverageKey(proposal.project_id) });
      void client.invalidateQueries({ queryKey: proposalsKey(proposal.project_id) });
    },
    onError: (error, settlement) =>
      notify('error', settlement === 'accept' ? "The proposal wasn't accepted." : "The proposal wasn't rejected.", {
        description: apiErrorMessage(error),
      }),
  });
  return (
    <li className="record" data-proposal={proposal.id}>
      <div className="record-main">
        <span className="record-title">
          {targetKindLabel(proposal.target_kind)} <code>{proposal.target_ref}</code>
          {proposal.item_text ? <> — {proposal.item_text}</> : null}
        </span>
        {payloadMembers(proposal.payload).map(([key, value]) => (
          <span className="record-detail" key={key}>
            {key}: <code>{value}</code>
          </span>
        ))}
        {proposal.reason ? <span className="record-detail">{proposal.reason}</span> : null}
        <span className="record-detail">
          From {proposal.source}
          {proposal.enforceable ? '' : ' · the proposer doubts it can be enforced'}
        </span>
        {settle.isError ? (
          <span className="warn-text small" role="alert">
            {apiErrorMessage(settle.error)}
          </span>
        ) : null}
      </div>
      <div className="button-row">
        <button type="button" className="button" disabled={settle.isPending} onClick={() => settle.mutate('accept')}>
          Accept
        </button>
        <button type="button" className="button secondary" disabled={settle.isPending} onClick={() => settle.mutate('reject')}>
          Reject
        </button>
      </div>
    </li>
  );
}

function ProposalsCard({ projectId }: { projectId: string }) {
  const proposals = useApiRead<EnforcementProposal[]>(proposalsKey(projectId), pendingProposalsPath(projectId));
  const count = Array.isArray(proposals.data) ? proposals.data.length : null;
  return (
    <Card title="Pending proposals" aside={count ? <span className="badge">{count}</span> : undefined}>
      <QueryState query={proposals} what="proposals">
        {(list) =>
          !Array.isArray(list) || list.length === 0 ? (
            <EmptyState title="No pending proposals">
              Proposals to make a constraint, non-goal, decision, phase or spec document checkable arrive from your team and
              the planning assistant.
            </EmptyState>
          ) : (
            <ul className="records">
              {list.map((proposal) => (
                <ProposalItem key={proposal.id} proposal={proposal} />
              ))}
            </ul>
          )
        }
      </QueryState>
    </Card>
  );
}

// The risky actions the scan let pass lately, each with its reason; hook rows come without a
// window event, so the card polls.
function DismissedRisksCard({ projectId }: { projectId: string }) {
  const notes = useApiRead<{ risk_notes: RiskNoteRecord[] }>(riskNotesKey(projectId), riskNotesPath(projectId), {
    refetchInterval: kActivityPollMs,
  });
  return (
    <Card title="Dismissed risks">
      <QueryState query={notes} what="dismissed risks">
        {({ risk_notes: list }) =>
          list.length === 0 ? (
            <EmptyState title="No dismissed risks recorded yet">
              Each risky action the scan lets go appears here with its reason: the command only reads, the risky text
              stands only inside a harmless command's quoted arguments, the address is this machine's own, or the delete
              stays inside the session's worktree.
            </EmptyState>
          ) : (
            <ul className="records dismissed-risks" aria-label="Dismissed risks">
              {list.map((note) => (
                <li key={note.id} className="record" data-note-id={note.id}>
                  <div className="record-main">
                    <code className="record-title">{note.span}</code>
                    <span className="record-detail">
                      {dismissalText(note.reason)} · session <code>{note.session_id}</code>
                      {note.ticket ? ` · ticket ${note.ticket}` : ''} · {stampText(note.ts)}
                    </span>
                  </div>
                </li>
              ))}
            </ul>
          )
        }
      </QueryState>
    </Card>
  );
}

export function EnforcementView() {
  const selection = useSelectedProject();
  useEnforcementRefresh(selection.id);
  if (!selection.id) return <NeedsProject what="enforcement coverage and proposals" />;
  return (
    <div className="stack">
      <CoverageCard projectId={selection.id} />
      <ProposalsCard projectId={selection.id} />
      <DismissedRisksCard projectId={selection.id} />
    </div>
  );
}
