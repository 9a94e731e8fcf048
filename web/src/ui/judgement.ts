// What a receipt shows of its outside judgement: the alert state and why (or why it was not
// checked), and the judge's verdict, confidence and per-file probabilities when it answered.

export interface ReceiptJudgementFields {
  alert_state: string;
  not_checked_reason?: string | null;
  quiet_reason?: string | null;
  zerk?: unknown;
}

// What the page knows of the road to the judgement service; null where it does not know yet. A
// check stays pending while the gateway is not configured or nobody is signed in, so these say why.
export interface JudgementReach {
  gatewayConfigured: boolean | null;
  signedIn: boolean | null;
}

const kReachUnknown: JudgementReach = { gatewayConfigured: null, signedIn: null };

export interface Judgement {
  verdict: string | null;
  confidence: number | null;
  files: { path: string; p: number }[];
  outcome: string | null;
}

const kAlertLabels: Record<string, string> = {
  alert_scope: 'Alert: scope drift',
  alert_deterministic: 'Alert: needs your review',
  alert_risk: 'Alert: risk action outside the ticket',
};

const kQuietLabels: Record<string, string> = {
  human_verdict: 'you gave a verdict',
  annotated: 'annotated only',
  digest: 'left for the digest',
  asked_agent: 'the agent was asked to explain',
  deferred_unavailable: 'deferred: the judgement was unavailable',
  spec_out_of_date: 'the spec looks out of date',
  no_file_flagged: 'no file was flagged',
  below_guard: 'below the file guard',
  risk_sanctioned: 'risk actions were sanctioned',
  declared_delta: 'the change was declared',
};

const kSkipLabels: Record<string, string> = {
  NO_ATTRIBUTABLE: 'nothing attributable to send',
  SUPERSEDED: 'a newer version replaced it',
};

function pendingLabel(reach: JudgementReach): string {
  if (reach.gatewayConfigured === false) return 'Not checked yet: offline, no judgement gateway is configured';
  if (reach.signedIn === false) return 'Not checked yet: not signed in, sign in to have receipts judged';
  return 'Not checked yet: waiting for the judgement';
}

function notCheckedLabel(reason: string, reach: JudgementReach): string {
  if (reason === 'no_check') return 'Not checked';
  if (reason === 'pending') return pendingLabel(reach);
  const colon = reason.indexOf(':');
  const kind = colon < 0 ? reason : reason.slice(0, colon);
  const code = colon < 0 ? '' : reason.slice(colon + 1);
  if (kind === 'skipped') return `Not checked: ${kSkipLabels[code] ?? (code || 'skipped')}`;
  if (kind === 'unanswered') return 'Not checked: no answer from the judgement service (offline?)';
  if (kind === 'error') {
    if (code === 'UNAUTHORIZED' || code === 'HTTP_401') return 'Not checked: not signed in';
    return code ? `Not checked: the judgement service refused (${code})` : 'Not checked: the judgement service refused';
  }
  return `Not checked (${reason})`;
}

// One line that says the receipt's alert state and why.
export function alertStateLabel(view: ReceiptJudgementFields, reach: JudgementReach = kReachUnknown): string {
  if (view.alert_state === 'not_checked') return notCheckedLabel(view.not_checked_reason ?? 'no_check', reach);
  if (view.alert_state === 'quiet') {
    const why = view.quiet_reason ? kQuietLabels[view.quiet_reason] ?? view.quiet_reason : '';
    return why ? `Quiet: ${why}` : 'Quiet';
  }
  return kAlertLabels[view.alert_state] ?? view.alert_state;
}

function finiteOrNull(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

// The judge's answer in the view's `zerk` member; none when the receipt has no check.
export function judgementOf(zerk: unknown): Judgement | null {
  if (!zerk || typeof zerk !== 'object' || Array.isArray(zerk)) return null;
  const check = zerk as Record<string, unknown>;
  const files: { path: string; p: number }[] = [];
  const fileMap = check.files;
  if (fileMap && typeof fileMap === 'object' && !Array.isArray(fileMap)) {
    for (const [path, p] of Object.entries(fileMap as Record<string, unknown>)) {
      const value = finiteOrNull(p);
      if (value !== null) files.push({ path, p: value });
    }
  }
  files.sort((a, b) => b.p - a.p || (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  return {
    verdict: typeof check.verdict === 'string' ? check.verdict : null,
    confidence: finiteOrNull(check.confidence),
    files,
    outcome: typeof check.outcome === 'string' ? check.outcome : null,
  };
}

export function percent(p: number): string {
  return `${Math.round(p * 100)}%`;
}
