import { describe, expect, it } from 'vitest';
import type { AgentSessionRecord } from './activity';
import { changeAuthor, diffLines } from './change_detail';
import type { ObservedChange } from './changes';

const change: ObservedChange = {
  id: 'c1',
  project_id: 'P',
  session_id: 's1',
  timestamp: '2026-01-01T00:00:00.000Z',
  source: 'file_watch',
  git_commit_hash: null,
  git_author: null,
  change_type: 'file_add',
  file_path: 'a.txt',
  old_file_path: null,
  matched_task_id: null,
  user_action: 'pending',
  provenance_class: 'agent',
};
const sessions = [{ id: 's1', agent: 'claude' }] as AgentSessionRecord[];

describe('a change in its detail', () => {
  it.each<[string, Partial<ObservedChange>, string]>([
    ["an agent's write, its session known", {}, 'claude (agent)'],
    ["an agent's shell command", { provenance_class: 'agent_shell' }, 'claude (agent)'],
    ["an agent's write from a session not listed", { session_id: 's9' }, 'an agent'],
    ['a commit', { provenance_class: 'vcs', git_author: 'Dev <dev@example.com>' }, 'Dev <dev@example.com>'],
    ['nobody reported it', { provenance_class: 'human_unknown', session_id: null }, 'not known (no agent reported it)'],
  ])('names who made %s', (_what, change_, author) => {
    expect(changeAuthor({ ...change, ...change_ }, sessions)).toBe(author);
  });

  it('sorts a patch into headers, hunks and changed lines', () => {
    const patch = 'diff --git a/a b/a\nindex 1..2 100644\n--- a/a\n+++ b/a\n@@ -1,2 +1,2 @@\n keep\n-old\n+new\n';
    expect(diffLines(patch).map((line) => line.kind)).toEqual(['meta', 'meta', 'meta', 'meta', 'hunk', 'context', 'del', 'add']);
    // Header lines that look like changes ("--- a/a", "+++ b/a") are not counted as changed lines.
    expect(diffLines(patch).filter((line) => line.kind === 'del')).toEqual([{ kind: 'del', text: '-old' }]);
    expect(diffLines('')).toEqual([]);
  });
});
