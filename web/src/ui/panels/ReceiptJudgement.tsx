// A receipt version's outside judgement: its alert state and why, and when the judge answered,
// its verdict, confidence and the probability it gave each unexplained file.
import { alertStateLabel, judgementOf, percent, type ReceiptJudgementFields } from '../judgement';

export function ReceiptJudgement({ view }: { view: ReceiptJudgementFields }) {
  const judgement = judgementOf(view.zerk);
  return (
    <div className="receipt-judgement" data-alert-state={view.alert_state} aria-label="Judgement">
      <h4>Judgement</h4>
      <p className={`small receipt-alert ${view.alert_state}`} data-field="alert-state">
        {alertStateLabel(view)}
      </p>
      {judgement && judgement.verdict ? (
        <>
          <p className="small" data-field="verdict">
            Verdict: <strong>{judgement.verdict.replace(/_/g, ' ')}</strong>
            {judgement.confidence !== null ? <span className="muted"> · confidence {percent(judgement.confidence)}</span> : null}
          </p>
          {judgement.files.length > 0 ? (
            <ul aria-label="File probabilities">
              {judgement.files.map(({ path, p }) => (
                <li key={path}>
                  <code>{path}</code> <span className="muted small">{percent(p)}</span>
                </li>
              ))}
            </ul>
          ) : null}
        </>
      ) : null}
    </div>
  );
}
