// How many of the page's reads and writes are running, as `data-busy` on the document element:
// whoever watches the page (its browser test, a developer in the inspector) sees when every answer
// asked for so far has reached the views. A start shows at once; an end only in the same batch
// as the views' own notice of it, so that "0" is never shown before what the answers changed.
import { notifyManager, type QueryClient } from '@tanstack/react-query';

export function showBusy(client: QueryClient, root: HTMLElement): () => void {
  const running = () => client.isFetching() + client.isMutating();
  const show = () => {
    const busy = String(running());
    if (root.dataset.busy !== busy) root.dataset.busy = busy;
  };
  const changed = () => {
    if (running() > Number(root.dataset.busy)) show();
    notifyManager.schedule(show);
  };
  show();
  const unsubscribeQueries = client.getQueryCache().subscribe(changed);
  const unsubscribeMutations = client.getMutationCache().subscribe(changed);
  return () => {
    unsubscribeQueries();
    unsubscribeMutations();
  };
}
