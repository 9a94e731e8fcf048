// The selected project's stored drift reports, newest first, as one cached read shared by the Drift
// panel and the project bar. A scheduled check announces itself (`entities-changed` with
// `drift_scan`); a check an agent starts does not, so the read is also repeated now and then.
import type { UseQueryResult } from '@tanstack/react-query';
import { type DriftReport, driftReportsPath } from './drift';
import { useApiRead } from './queries';

const kDriftReportsRefreshMs = 60_000;

// Under the family the window events refresh for `drift_scan`.
export const driftReportsKey = (projectId: string) => ['drift-reports', projectId] as const;

export function useDriftReports(projectId: string | null): UseQueryResult<DriftReport[] | undefined> {
  return useApiRead<DriftReport[]>(driftReportsKey(projectId ?? ''), projectId ? driftReportsPath(projectId) : null, {
    refetchInterval: kDriftReportsRefreshMs,
  });
}
