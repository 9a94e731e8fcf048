// The developer's verdict on a ticket's newest receipt: the current verdict with its note, four
// buttons and an optional note. The program takes a verdict only from the page (UI capability)
// and only on the newest receipt; a refusal is shown in its words.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import './verdict.css';
import { apiErrorMessage } from '../../api/errors';
import { useServices } from '../../services';
import { kVerdictChoices, verdictBody, verdictLabel, type ReceiptVerdictView, type VerdictWord } from '../verdict';

export function ReceiptVerdict({
  receiptId,
  verdict,
  onGiven,
}: {
  receiptId: string;
  verdict: ReceiptVerdictView | null | undefined;
  onGiven: () => void;
}) {
  const { api } = useServices();
  const client = useQueryClient();
  const [note, setNote] = useState('');
  const give = useMutation({
    mutationFn: (word: VerdictWord) =>
      api.requestWithCapability('PUT', `/api/v1/internal/receipts/${encodeURIComponent(receiptId)}/verdict`, {
        body: verdictBody(word, note),
        expected: [400, 403, 404, 409],
      }),
    onSuccess: () => {
      setNote('');
      void client.invalidateQueries({ queryKey: ['board-state'] });
    },
    onSettled: onGiven,
  });
  return (
    <div className="receipt-verdict" aria-label="Verdict" data-verdict={verdict?.verdict ?? ''}>
      <h4>Your verdict</h4>
      {verdict ? (
        <p className="small" data-field="given-verdict">
          <strong>{verdictLabel(verdict.verdict)}</strong>
          {verdict.note ? <span> — {verdict.note}</span> : null}
          {verdict.carried_from ? <span className="muted"> (carried from an earlier version)</span> : null}
        </p>
      ) : (
        <p className="muted small">No verdict yet.</p>
      )}
      <input
        className="input"
        aria-label="Verdict note"
        placeholder="Note (optional)"
        value={note}
        maxLength={4000}
        onChange={(event) => setNote(event.target.value)}
      />
      <div className="button-row">
        {kVerdictChoices.map(({ verdict: word, label }) => (
          <button key={word} type="button" className="button secondary" disabled={give.isPending} onClick={() => give.mutate(word)}>
            {label}
          </button>
        ))}
      </div>
      {give.error ? (
        <p className="inline-error" role="alert">
          {apiErrorMessage(give.error)}
        </p>
      ) : null}
    </div>
  );
}
