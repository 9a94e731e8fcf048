// The page's other tabs: a tab that selects a project or signs out writes it in local storage, and
// every other tab of the page follows from the storage event (the program watches one project and
// holds one session for all of them).
import { kSignedOutKey } from '../api/session';
import { kProjectIdKey } from '../project/selection';
import type { Services } from '../services';
import type { Unlisten } from '../transport/invoke';

export function followOtherTabs({ session, selection }: Services, target: Window = window): Unlisten {
  const onStorage = (event: StorageEvent) => {
    if (event.key === kSignedOutKey) session.endedElsewhere();
    else if (event.key === kProjectIdKey || event.key === null) selection.followStored();
  };
  target.addEventListener('storage', onStorage);
  return () => target.removeEventListener('storage', onStorage);
}
