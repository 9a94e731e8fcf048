import { describe, expect, it } from 'vitest';
import { alertStateLabel, type JudgementReach, judgementOf, percent } from './judgement';

describe('receipt judgement', () => {
  it('says the alert state and why', () => {
    const cases: [Parameters<typeof alertStateLabel>[0], string][] = [
      [{ alert_state: 'alert_scope' }, 'Alert: scope drift'],
      [{ alert_state: 'alert_risk' }, 'Alert: risk action outside the ticket'],
      [{ alert_state: 'quiet', quiet_reason: 'spec_out_of_date' }, 'Quiet: the spec looks out of date'],
      [{ alert_state: 'quiet', quiet_reason: 'something_new' }, 'Quiet: something_new'],
      [{ alert_state: 'not_checked', not_checked_reason: 'pending' }, 'Not checked yet: waiting for the judgement'],
      [{ alert_state: 'not_checked', not_checked_reason: 'skipped:NO_ATTRIBUTABLE' }, 'Not checked: nothing attributable to send'],
      [{ alert_state: 'not_checked', not_checked_reason: 'unanswered:TRANSPORT' }, 'Not checked: no answer from the judgement service (offline?)'],
      [{ alert_state: 'not_checked', not_checked_reason: 'error:UNAUTHORIZED' }, 'Not checked: not signed in'],
      [{ alert_state: 'not_checked', not_checked_reason: 'error:HTTP_502' }, 'Not checked: the judgement service refused (HTTP_502)'],
      [{ alert_state: 'not_checked', not_checked_reason: 'error:' }, 'Not checked: the judgement service refused'],
    ];
    for (const [view, label] of cases) expect(alertStateLabel(view)).toBe(label);
  });

  it('says why a check still waits: no gateway first, then nobody signed in', () => {
    const pending = { alert_state: 'not_checked', not_checked_reason: 'pending' };
    const cases: [JudgementReach, string][] = [
      [{ gatewayConfigured: false, signedIn: false }, 'Not checked yet: offline, no judgement gateway is configured'],
      [{ gatewayConfigured: false, signedIn: null }, 'Not checked yet: offline, no judgement gateway is configured'],
      [{ gatewayConfigured: true, signedIn: false }, 'Not checked yet: not signed in, sign in to have receipts judged'],
      [{ gatewayConfigured: null, signedIn: false }, 'Not checked yet: not signed in, sign in to have receipts judged'],
      [{ gatewayConfigured: true, signedIn: true }, 'Not checked yet: waiting for the judgement'],
      [{ gatewayConfigured: null, signedIn: null }, 'Not checked yet: waiting for the judgement'],
    ];
    for (const [reach, label] of cases) expect(alertStateLabel(pending, reach)).toBe(label);
    // A settled state says what became of the check, whatever the road looks like now.
    const offline: JudgementReach = { gatewayConfigured: false, signedIn: false };
    expect(alertStateLabel({ alert_state: 'not_checked', not_checked_reason: 'skipped:NO_ATTRIBUTABLE' }, offline)).toBe(
      'Not checked: nothing attributable to send',
    );
    expect(alertStateLabel({ alert_state: 'alert_scope' }, offline)).toBe('Alert: scope drift');
  });

  it('reads the answer with the most likely file first and ignores what is not a number', () => {
    expect(judgementOf({ verdict: 'off_plan', confidence: 0.9, files: { 'src/b.rs': 0.2, 'src/a.rs': 0.8, bad: 'x' }, outcome: 'answered' })).toEqual({
      verdict: 'off_plan',
      confidence: 0.9,
      files: [
        { path: 'src/a.rs', p: 0.8 },
        { path: 'src/b.rs', p: 0.2 },
      ],
      outcome: 'answered',
    });
    expect(judgementOf(null)).toBeNull();
    expect(judgementOf('{"verdict":"on_plan"}')).toBeNull();
    expect(percent(0.805)).toBe('81%');
  });
});
