// A task's receipt versions, newest first: each with its proposal, the files it explained and the
// ones it did not, its facts and the text report the program filed for it. "Rebuild receipt" has
// the program build the receipt now and waits for it; equal content adds no version.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import './receipts.css';
import { apiErrorMessage } from '../../api/errors';
import { useServices } from '../../services';
import { QueryState } from '../common';
import { useApiRead } from '../queries';
import {
  commitCount,
  explainedFiles,
  answerText,
  kCertificateFields,
  proposalLabel,
  receiptFacts,
  triggerLabel,
  type ReceiptView,
  type TaskReport,
  unexplainedFiles,
} from '../receipts';
import { ReceiptJudgement } from './ReceiptJudgement';
import { ReceiptVerdict } from './ReceiptVerdict';
import type { ReceiptVerdictView } from '../verdict';

// Under the "receipts" family, so that a receipt built while the detail is open (the program says
// so with `entities-changed` for its "task_report") is read at once.
export function receiptsKey(taskId: string) {
  return ['receipts', 'task', taskId] as const;
}

function reportsKey(taskId: string) {
  return ['task-reports', taskId] as const;
}

function ReportText({ report }: { report: TaskReport | undefined }) {
  if (!report) return <p className="muted small">The text report of this version is not available.</p>;
  return (
    <dl className="receipt-report" aria-label="Text report">
      {kCertificateFields.map(({ key, label }) => (
        <div key={key} className="receipt-report-field" data-field={key}>
          <dt>{label}</dt>
          <dd>
            {key === 'answer' ? (
              <span className="receipt-report-answer" data-answer={report.answer}>
                {answerText(report.answer)}
              </span>
            ) : (
              <pre className="receipt-report-text">{String(report[key] ?? '')}</pre>
            )}
          </dd>
        </div>
      ))}
    </dl>
  );
}

function ReceiptVersion({
  receipt,
  report,
  newest,
  onVerdict,
}: {
  receipt: ReceiptView & { verdict?: ReceiptVerdictView | null };
  report: TaskReport | undefined;
  newest: boolean;
  onVerdict: () => void;
}) {
  const explained = explainedFiles(receipt.explained);
  const unexplained = unexplainedFiles(receipt.unexplained);
  const facts = receiptFacts(receipt.facts);
  return (
    <li className="receipt-version" data-receipt-id={receipt.id} data-proposal={receipt.proposal}>
      <details open={newest}>
        <summary>
          <span className={`chip receipt-proposal ${receipt.proposal}`}>{proposalLabel(receipt.proposal)}</span>{' '}
          <span className="small">{triggerLabel(receipt.trigger, receipt.trigger_evidence)}</span>{' '}
          <time className="muted small" dateTime={receipt.built_at}>
            {new Date(receipt.built_at).toLocaleString()}
          </time>{' '}
          <span className="muted small">· {receipt.judge}</span>
        </summary>
        <div className="receipt-files">
          <h4>Explained files</h4>
          {explained.length === 0 ? (
            <p className="muted small">None.</p>
          ) : (
            <ul aria-label="Explained files">
              {explained.map(({ path, why }) => (
                <li key={`${why}:${path}`}>
                  <code>{path}</code> <span className="muted small">({why})</span>
                </li>
              ))}
            </ul>
          )}
          <h4>Unexplained files</h4>
          {unexplained.length === 0 ? (
            <p className="muted small">None.</p>
          ) : (
            <ul aria-label="Unexplained files">
              {unexplained.map((path) => (
                <li key={path}>
                  <code>{path}</code>
                </li>
              ))}
            </ul>
          )}
          <h4>Facts</h4>
          {facts.length === 0 ? (
            <p className="muted small">None.</p>
          ) : (
            <ul aria-label="Facts">
              {facts.map((fact, index) => (
                <li key={index}>{fact.fact}</li>
              ))}
            </ul>
          )}
          <p className="small">Commits read: {commitCount(receipt.sources)}</p>
        </div>
        <ReceiptJudgement view={receipt} />
        {newest ? <ReceiptVerdict receiptId={receipt.id} verdict={receipt.verdict} onGiven={onVerdict} /> : null}
        <ReportText report={report} />
      </details>
    </li>
  );
}

export function TaskReceipts({ taskId }: { taskId: string }) {
  const { api } = useServices();
  const client = useQueryClient();
  const id = encodeURIComponent(taskId);
  const receipts = useApiRead<{ receipts: ReceiptView[] }>(receiptsKey(taskId), `/api/v1/internal/tasks/${id}/receipts`, {
    expected: [404],
  });
  const reports = useApiRead<{ reports: TaskReport[] }>(reportsKey(taskId), `/api/v1/internal/tasks/${id}/reports`, {
    expected: [404],
  });
  const rebuild = useMutation({
    mutationFn: () => api.request<{ receipt: ReceiptView; filed: boolean }>('POST', `/api/v1/internal/tasks/${id}/receipt`),
    onSettled: () => {
      void client.invalidateQueries({ queryKey: receiptsKey(taskId) });
      void client.invalidateQueries({ queryKey: reportsKey(taskId) });
      // A new version may change the ticket's colour on the board.
      void client.invalidateQueries({ queryKey: ['board-state'] });
    },
  });
  const reportById = new Map((reports.data?.reports ?? []).map((report) => [report.id, report]));
  return (
    <section className="task-receipts" aria-label="Receipts" data-task-receipts={taskId}>
      <div className="button-row">
        <button type="button" className="button secondary" onClick={() => rebuild.mutate()} disabled={rebuild.isPending}>
          {rebuild.isPending ? 'Building…' : 'Rebuild receipt'}
        </button>
      </div>
      {rebuild.error ? (
        <p className="inline-error" role="alert">
          {apiErrorMessage(rebuild.error)}
        </p>
      ) : null}
      <QueryState query={receipts} what="receipts">
        {(value) =>
          !value || value.receipts.length === 0 ? (
            <p className="muted small">No receipt yet: one is built when the task reaches review or done.</p>
          ) : (
            <ol className="receipt-versions" aria-label="Receipt versions">
              {value.receipts.map((receipt, index) => (
                <ReceiptVersion
                  key={receipt.id}
                  receipt={receipt}
                  newest={index === 0}
                  onVerdict={() => void client.invalidateQueries({ queryKey: receiptsKey(taskId) })}
                  report={receipt.task_report_id ? reportById.get(receipt.task_report_id) : undefined}
                />
              ))}
            </ol>
          )
        }
      </QueryState>
    </section>
  );
}
