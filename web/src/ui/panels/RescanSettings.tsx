// How often the program rescans the project's folder for drift on its own (a full drift check,
// started by its hourly scheduler when the project is due), with the last and next scan. A section
// of the Projects panel's detail area; the cadence takes effect from the scheduler's next round.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { apiErrorMessage } from '../../api/errors';
import { useServices } from '../../services';
import { QueryState } from '../common';
import { useApiRead } from '../queries';
import {
  kRescanCadences,
  lastScanText,
  nextScanText,
  type RescanCadence,
  rescanSettingsPath,
  type RescanSettingsView,
} from '../rescan_settings';

// Under the family the window events refresh for `drift_scan`.
const rescanSettingsKey = (projectId: string) => ['drift-settings', projectId] as const;

function CadenceForm({ projectId, view }: { projectId: string; view: RescanSettingsView }) {
  const { api } = useServices();
  const client = useQueryClient();
  const save = useMutation({
    mutationFn: (cadence: RescanCadence) =>
      api.requestWithCapability<RescanSettingsView>('PUT', rescanSettingsPath(projectId), { body: { cadence }, expected: [400, 403, 404] }),
    onSuccess: (answer) => {
      if (answer) client.setQueryData(rescanSettingsKey(projectId), answer);
    },
  });
  return (
    <div className="rescan-settings stack" data-cadence={view.cadence}>
      <label className="hook-field-label" htmlFor="rescan-cadence">
        Rescan the folder for drift
      </label>
      <select
        id="rescan-cadence"
        className="input"
        value={view.cadence}
        disabled={save.isPending}
        onChange={(event) => save.mutate(event.target.value as RescanCadence)}
      >
        {kRescanCadences.map((choice) => (
          <option key={choice.cadence} value={choice.cadence}>
            {choice.label}
          </option>
        ))}
      </select>
      <p className="small muted" data-field="last-scan">
        {lastScanText(view)}
      </p>
      <p className="small muted" data-field="next-scan">
        {nextScanText(view)}
      </p>
      {save.isError ? (
        <p className="inline-error" role="alert" data-field="rescan-error">
          {apiErrorMessage(save.error)}
        </p>
      ) : null}
    </div>
  );
}

export function RescanSettings({ projectId }: { projectId: string }) {
  const query = useApiRead<RescanSettingsView>(rescanSettingsKey(projectId), rescanSettingsPath(projectId), { expected: [404] });
  return (
    <QueryState query={query} what="rescan settings">
      {(view) => (view ? <CadenceForm projectId={projectId} view={view} /> : null)}
    </QueryState>
  );
}
