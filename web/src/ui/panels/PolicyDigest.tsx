// The weekly policy digest of a project: the receipts the policy kept quiet this week (digest
// rung, spot checks, same work under another ticket, declared risky changes), each with its rung
// and reason, and the interruption bucket. Mounted by the Policy view; usable on its own.
import './policy_digest.css';
import { useApiRead } from '../queries';
import {
  bucketLine,
  digestReasonLabel,
  moveLines,
  rungLabel,
  weekLabel,
  type PolicyDigest as Digest,
} from '../policy_digest';

export function PolicyDigest({ projectId }: { projectId: string }) {
  const digest = useApiRead<Digest>(
    ['policy-digest', projectId],
    projectId ? `/api/v1/internal/projects/${encodeURIComponent(projectId)}/digest` : null,
    { expected: [404] },
  );
  if (digest.isLoading) return <p className="muted small">Loading the digest…</p>;
  if (digest.isError) return <p className="error small">The digest could not be read.</p>;
  const data = digest.data;
  if (!data) return <p className="muted small">No digest for this project.</p>;
  return (
    <section className="policy-digest" aria-label="Weekly digest" data-week-start={data.week_start}>
      <h3>Digest of the week of {weekLabel(data.week_start)}</h3>
      <p className="small muted" data-field="interrupts">
        {bucketLine(data.interrupts)}
      </p>
      {data.items.length === 0 ? (
        <p className="muted small" data-field="empty">
          Nothing in the digest this week.
        </p>
      ) : (
        <ul className="policy-digest-items">
          {data.items.map((item) => (
            <li
              key={`${item.reason}:${item.receipt_id}`}
              data-receipt-id={item.receipt_id}
              data-rung={item.rung}
              data-reason={item.reason}
            >
              <strong>{item.task_name}</strong> <span className={`chip rung ${item.rung}`}>{rungLabel(item.rung)}</span>{' '}
              <span className="small">{digestReasonLabel(item.reason)}</span>
              {item.latest ? null : <span className="muted small"> · older receipt</span>}
              <div className="muted small">
                {item.decided_at}
                {item.detail ? <> · sanctioned by “{item.detail}”</> : null}
              </div>
              {moveLines(item).length > 0 ? (
                <ul className="small" aria-label="Waiting moves">
                  {moveLines(item).map((line) => (
                    <li key={line}>{line}</li>
                  ))}
                </ul>
              ) : null}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
