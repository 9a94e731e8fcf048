// The record a view was opened on (from a search hit or an agent-map start): the view marks it
// and brings it into sight. It stays until another record is opened, so coming back to the view
// finds the same record marked.
import { Store, useObservable } from './store';

export type FocusKind = 'phase' | 'task' | 'context_node';

export interface RecordFocus {
  kind: FocusKind;
  id: string;
}

export const recordFocus = new Store<RecordFocus | null>(null);

// The id of the focused record of `kind`, else null.
export function useFocusedId(kind: FocusKind): string | null {
  const focus = useObservable(recordFocus);
  return focus?.kind === kind ? focus.id : null;
}
