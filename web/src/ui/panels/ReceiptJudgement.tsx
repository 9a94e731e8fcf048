// A receipt version's outside judgement: its alert state and why (a pending check says whether the
// gateway is missing or nobody is signed in), and when the judge answered, its verdict, confidence
// and the probability it gave each unexplained file.
import { useServices } from '../../services';
import { useObservable } from '../store';
import { alertStateLabel, type JudgementReach, judgementOf, percent, type ReceiptJudgementFields } from '../judgement';

function useJudgementReach(): JudgementReach {
  const { shell, session } = useServices();
  const health = useObservable(shell);
  const signIn = useObservable(session);
  return {
    gatewayConfigured: health.healthKnown ? health.gatewayConfigured : null,
    signedIn: signIn.status === 'loading' ? null : signIn.status === 'signed-in',
  };
}

export function ReceiptJudgement({ view }: { view: ReceiptJudgementFields }) {
  const reach = useJudgementReach();
  const judgement = judgementOf(view.zerk);
  return (
    <div className="receipt-judgement" data-alert-state={view.alert_state} aria-label="Judgement">
      <h4>Judgement</h4>
      <p className={`small receipt-alert ${view.alert_state}`} data-field="alert-state">
        {alertStateLabel(view, reach)}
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
