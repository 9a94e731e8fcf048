// The alert policy of the selected project: this week's interruptions and re-ask credits, how
// often recent interruptions were waved away, the calibration prior with its interval and freeze
// (and its reset, after a confirmation; only the page may reset it), the canary recall of the
// outside judge, and the weekly digest. Decisions arrive without an event
// for the health figures, so the view asks again every few seconds.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { apiErrorMessage } from '../../api/errors';
import { useServices } from '../../services';
import { Card, NeedsProject, PanelHeader, QueryState, Row } from '../common';
import {
  calibrationResetPath,
  canaryText,
  creditsText,
  dismissalsText,
  frozenText,
  type PolicyHealth,
  policyHealthPath,
  priorText,
  type ResetAnswer,
} from '../policy_health';
import { useSelectedProject } from '../queries';
import { PolicyDigest } from './PolicyDigest';

const kHealthRefreshMs = 10_000;
export const policyHealthKey = (projectId: string) => ['policy-health', projectId] as const;


function CalibrationReset({ projectId, frozen }: { projectId: string; frozen: boolean }) {
  const { api } = useServices();
  const client = useQueryClient();
  const reset = useMutation({
    mutationFn: () =>
      api.requestWithCapability<ResetAnswer>('POST', calibrationResetPath(projectId), { expected: [403, 404] }),
    onSettled: () => void client.invalidateQueries({ queryKey: policyHealthKey(projectId) }),
  });
  const ask = () => {
    const question = frozen
      ? 'Reset the calibration? Every answer counted so far is discarded and the freeze is lifted.'
      : 'Reset the calibration? Every answer counted so far is discarded.';
    if (window.confirm(question)) reset.mutate();
  };
  return (
    <div className="stack">
      <div className="button-row">
        <button type="button" className="button secondary" disabled={reset.isPending} onClick={ask}>
          Reset calibration
        </button>
      </div>
      {reset.isSuccess ? (
        <p className="small" role="status" data-field="reset-done">
          The calibration starts afresh.
        </p>
      ) : null}
      {reset.isError ? (
        <p className="inline-error" role="alert">
          {apiErrorMessage(reset.error)}
        </p>
      ) : null}
    </div>
  );
}

function HealthCards({ projectId, health }: { projectId: string; health: PolicyHealth }) {
  const frozen = frozenText(health);
  return (
    <div className="stack policy-health" data-frozen={health.frozen ? 'true' : 'false'}>
      <Card title="This week">
        <Row label="Interruptions">
          <span data-field="alerts-week">{health.alerts_week}</span>
        </Row>
        <Row label="Re-asks">{creditsText(health.reask_credits_week)}</Row>
        <p className="small muted" data-field="dismissals">
          {dismissalsText(health.dismissals)}
        </p>
      </Card>
      <Card title="Calibration">
        <p className="small" data-field="prior">
          {priorText(health)}
        </p>
        {frozen ? (
          <p className="small warn" role="status" data-field="frozen">
            {frozen}
          </p>
        ) : null}
        <CalibrationReset projectId={projectId} frozen={health.frozen} />
      </Card>
      <Card title="Canary recall">
        <p className="small" data-field="canary">
          {canaryText(health.canary)}
        </p>
      </Card>
    </div>
  );
}

export function PolicyHealthView({ projectId }: { projectId: string }) {
  const { api } = useServices();
  const health = useQuery({
    queryKey: policyHealthKey(projectId),
    queryFn: async () => (await api.request<PolicyHealth>('GET', policyHealthPath(projectId))) as PolicyHealth,
    refetchInterval: kHealthRefreshMs,
  });
  return (
    <QueryState query={health} what="policy health">
      {(value) => <HealthCards projectId={projectId} health={value} />}
    </QueryState>
  );
}

export default function PolicyView() {
  const { id } = useSelectedProject();
  return (
    <div className="panel">
      <PanelHeader
        title="Policy"
        subtitle="How often Kestrune interrupts you about agents' work in this project, how well its judgement is calibrated, and what it kept for the weekly digest."
      />
      {!id ? (
        <NeedsProject what="alert policy" />
      ) : (
        <div className="stack">
          <PolicyHealthView projectId={id} />
          <PolicyDigest projectId={id} />
        </div>
      )}
    </div>
  );
}
