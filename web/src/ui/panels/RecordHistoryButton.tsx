// The "History" action of a record's own view: opens the History panel on that record's changes.
import { useServices } from '../../services';
import { historyTarget } from '../version_history';

export function RecordHistoryButton({ entityType, entityId, name }: { entityType: string; entityId: string; name: string }) {
  const { navigation } = useServices();
  return (
    <button
      type="button"
      className="button secondary"
      data-action="record-history"
      aria-label={`History of ${name}`}
      onClick={() => {
        historyTarget.set({ entityType, entityId, name });
        navigation.update({ panel: 'history' });
      }}
    >
      History
    </button>
  );
}
