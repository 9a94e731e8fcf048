// The update banner: shown while a newer verified release is on offer, with its version, notes
// and date; "Install and restart" downloads it with a progress bar and ends with the program
// replaced, or shows in words why it could not be installed (the offer then stays for a retry).
import { useEffect, useState } from 'react';
import { log } from '../log/log';
import type { Services } from '../services';
import { commandErrorMessage, invoke, listen, onConnection } from '../transport/invoke';
import { useObservable } from './store';
import { kNoDownload, nextProgress, offerOf, percentOf, type DownloadProgress } from './update_offer';
import './update_banner.css';

let nextChannel = 1;

export function UpdateBanner({ services }: { services: Services }) {
  const { updateOffer } = useObservable(services.shell);
  const offer = offerOf(updateOffer);
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    const readPending = (replace: boolean) =>
      invoke('get_pending_update').then(
        (pending) => {
          if (replace || offerOf(pending)) services.shell.update({ updateOffer: offerOf(pending) });
        },
        () => {},
      );
    void readPending(false);
    // After an install the program that answers again is the new one, with nothing on offer.
    return onConnection((up) => {
      if (!up) return;
      setProgress(null);
      void readPending(true);
    });
  }, [services]);

  if (!offer) return null;

  const install = async () => {
    const channel = `__CHANNEL__:${nextChannel++}`;
    setFailure(null);
    setProgress(kNoDownload);
    const unlisten = listen(channel, (message) => setProgress((current) => nextProgress(current ?? kNoDownload, message)));
    log('info', 'ui::updater', 'update install requested', { version: offer.version });
    try {
      await invoke('install_update', { onEvent: channel });
    } catch (error) {
      setFailure(commandErrorMessage(error));
      setProgress(null);
    } finally {
      unlisten();
    }
  };

  const percent = progress ? percentOf(progress) : null;
  return (
    <div className="banner update-banner" role="status" data-update-version={offer.version}>
      <span>
        Kestrune <strong>{offer.version}</strong> is available (you have {offer.currentVersion}).
        {offer.date ? <> Released <time dateTime={offer.date}>{new Date(offer.date).toLocaleDateString()}</time>.</> : null}
      </span>
      {offer.notes ? <p className="update-notes">{offer.notes}</p> : null}
      {progress ? (
        <span className="update-progress">
          <progress max={100} value={percent ?? undefined} aria-label="Update download" />
          <span className="small muted">{progress.finished ? 'Installing…' : `${Math.round(progress.received / 1024)} KiB`}</span>
        </span>
      ) : (
        <button type="button" className="button" onClick={() => void install()}>
          Install and restart
        </button>
      )}
      {failure ? <p className="warn-text small update-failure">The update could not be installed: {failure}</p> : null}
    </div>
  );
}
