// The dead-lettered and refused operations of a shared project, each with its reason in words;
// the Conflicts view passes the project's conflict list and shows this beside its own entries.
import { Card } from './common';
import { deadLetters, type SyncConflictEntry } from './sync_dead_letters';

export function DeadLetterList({ conflicts }: { conflicts: SyncConflictEntry[] }) {
  const letters = deadLetters(conflicts);
  if (letters.length === 0) return null;
  return (
    <Card title="Changes the other members did not get">
      <ul className="dead-letters">
        {letters.map((letter) => (
          <li key={letter.id} data-conflict-id={letter.id}>
            <strong>{letter.what}</strong> <span className="muted">{letter.when}</span>
            <div>{letter.reason}</div>
          </li>
        ))}
      </ul>
    </Card>
  );
}
