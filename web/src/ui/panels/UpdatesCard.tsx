// Settings → Updates: whether this build looks for updates, on which channel, how the last check
// went (and what the previous install could not do), and a check on request whose offer the
// update banner then shows.
import { useMutation, useQuery } from '@tanstack/react-query';
import { useServices } from '../../services';
import { commandErrorMessage, invoke } from '../../transport/invoke';
import { Card, Row } from '../common';
import { useObservable } from '../store';
import { lastCheckText, offerOf, type UpdateStatus } from '../update_offer';

export function UpdatesCard() {
  const { shell } = useServices();
  const { updateOffer } = useObservable(shell);
  const status = useQuery({ queryKey: ['update-status'], queryFn: () => invoke<UpdateStatus>('get_update_status'), retry: false });
  const check = useMutation({
    mutationFn: () => invoke<unknown>('check_for_update'),
    // The banner follows what the check found, an offer withdrawn included.
    onSuccess: (answer) => shell.update({ updateOffer: offerOf(answer) }),
    onSettled: () => void status.refetch(),
  });
  const offer = offerOf(updateOffer);
  const known = status.data ?? null;
  return (
    <Card title="Updates" className="updates-card">
      <Row label="Updates">
        <span data-updates-on={known ? String(known.updatesOn) : undefined}>
          {known ? (known.updatesOn ? 'On' : 'Off: this build names no release server') : '…'}
        </span>
      </Row>
      <Row label="Channel">
        <span data-update-channel>{known?.channel ?? '…'}</span>
      </Row>
      <Row label="Last check">
        <span data-update-last-check>{lastCheckText(known)}</span>
      </Row>
      {known?.previousInstallFailure ? (
        <p className="warn-text small">The last update could not be installed: {known.previousInstallFailure}</p>
      ) : null}
      {offer ? (
        <p>
          Version <strong>{offer.version}</strong> is available.
        </p>
      ) : (
        <p className="muted small">
          {check.isSuccess
            ? 'Kestrune is up to date.'
            : known?.updatesOn === false
              ? 'This build does not look for updates; install newer releases yourself.'
              : known?.updatesOn === true
                ? 'Kestrune looks for updates on its own.'
                : status.isError
                  ? "Couldn't read whether this build looks for updates."
                  : 'Reading the update settings…'}
        </p>
      )}
      {check.isError ? <p className="warn-text small update-check-failure">Couldn't check: {commandErrorMessage(check.error)}</p> : null}
      <button type="button" className="button secondary" disabled={check.isPending || known?.updatesOn === false} onClick={() => check.mutate()}>
        {check.isPending ? 'Checking…' : 'Check now'}
      </button>
    </Card>
  );
}
