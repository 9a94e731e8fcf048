import { describe, expect, it } from 'vitest';
import { type BoardTask, constraintsForEditing, moveUpdates } from './board';

function task(id: string, task_order: number): BoardTask {
  return {
    id,
    phase_id: 'PH',
    name: id,
    status: 'backlog',
    spec: '',
    constraints: '[]',
    acceptance_criteria: '',
    context_dependencies: '[]',
    created_at: '',
    updated_at: '',
    task_order,
    assignee_user_id: null,
  };
}

describe('moving tasks', () => {
  it('swaps neighbours and renumbers only what changes', () => {
    expect(moveUpdates([task('a', 1), task('b', 2), task('c', 3)], 2, -1)).toEqual([
      { id: 'c', task_order: 2 },
      { id: 'b', task_order: 3 },
    ]);
  });
  it('separates tasks that share an order', () => {
    expect(moveUpdates([task('a', 1), task('b', 1)], 0, 1)).toEqual([{ id: 'a', task_order: 2 }]);
  });
  it('asks nothing for a move off either end', () => {
    expect(moveUpdates([task('a', 1)], 0, -1)).toEqual([]);
    expect(moveUpdates([task('a', 1), task('b', 2)], 1, 1)).toEqual([]);
  });
});

describe('constraints in the editor', () => {
  it('shows an array of strings one per line and anything else as stored', () => {
    expect(constraintsForEditing('["a","b"]')).toBe('a\nb');
    expect(constraintsForEditing('{"x":1}')).toBe('{"x":1}');
    expect(constraintsForEditing('not json')).toBe('not json');
  });
});
