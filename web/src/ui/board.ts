// The Board panel's records and the pure steps behind its buttons: the task statuses in board
// order, and the new task orders a move up or down asks the program for.

export interface BoardTask {
  id: string;
  phase_id: string;
  name: string;
  status: string;
  spec: string;
  constraints: string;
  acceptance_criteria: string;
  context_dependencies: string;
  created_at: string;
  updated_at: string;
  task_order: number;
  assignee_user_id: string | null;
}

export interface BoardPhase {
  id: string;
  project_id: string;
  name: string;
  phase_order: number;
  status: string;
  path_globs?: string;  // stored JSON text: the paths the phase's work may touch
}

export const kTaskStatuses = ['backlog', 'pending', 'in_progress', 'review', 'done'] as const;
export const kPhaseStatuses = ['pending', 'active', 'complete', 'skipped'] as const;

// The order a new phase gets: after the last one.
export function nextPhaseOrder(phases: readonly Pick<BoardPhase, 'phase_order'>[]): number {
  return phases.reduce((highest, phase) => Math.max(highest, phase.phase_order), 0) + 1;
}

export function statusLabel(status: string): string {
  return status.replace(/_/g, ' ');
}

export interface OrderUpdate {
  id: string;
  task_order: number;
}

// The reorder body that moves `tasks[index]` one place up (-1) or down (+1) in the listed order:
// the phase renumbered 1…n in its new order, only the tasks whose order changes. Empty when the
// move would leave the list.
export function moveUpdates(tasks: readonly BoardTask[], index: number, step: -1 | 1): OrderUpdate[] {
  const target = index + step;
  if (index < 0 || index >= tasks.length || target < 0 || target >= tasks.length) return [];
  const moved = [...tasks];
  [moved[index], moved[target]] = [moved[target], moved[index]];
  return moved.flatMap((task, at) => (task.task_order === at + 1 ? [] : [{ id: task.id, task_order: at + 1 }]));
}

// The constraints text as the editor shows it: one constraint per line when it is a JSON array of
// strings, else the stored text as it is.
export function constraintsForEditing(stored: string): string {
  try {
    const parsed: unknown = JSON.parse(stored);
    if (Array.isArray(parsed) && parsed.every((item) => typeof item === 'string')) return parsed.join('\n');
  } catch {
    // Not JSON: shown as stored.
  }
  return stored;
}

// The app keeps a phase's or a task's name to 255 bytes of UTF-8, whatever script it is written in
// (a Latin letter is one byte, a Cyrillic one two, a Han character three, an emoji four): a longer
// name is said with its size before it is sent.
export const kNameBytes = 255;

export function nameTooLong(name: string): string | null {
  const bytes = new TextEncoder().encode(name).length;
  if (bytes <= kNameBytes) return null;
  const characters = [...name].length;
  return `A name holds at most ${kNameBytes} bytes of text; this one has ${bytes} bytes in ${characters} characters. Shorten it.`;
}
