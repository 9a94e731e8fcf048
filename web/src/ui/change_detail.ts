// What a change's detail shows: who made it, in words (the commit's author, the agent of the
// session an agent's change came in, or nobody known), the diff the program answers, its lines
// sorted for display, and what the diff's old side is.
import type { AgentSessionRecord } from './activity';
import type { ObservedChange } from './changes';

export interface ChangeDiff {
  change_id: string;
  file_path: string;
  old_file_path: string | null;
  known: boolean;
  reason: string | null;
  base: 'commit_parent' | 'previous_change' | 'head' | 'nothing' | null;
  binary: boolean;
  truncated: boolean;
  patch: string;
}

export const changeDiffPath = (changeId: string) => `/api/v1/internal/changes/${encodeURIComponent(changeId)}/diff`;
export const changeDiffKey = (changeId: string) => ['change-diff', changeId];

const kAgentClasses = new Set(['agent', 'agent_shell']);

export function changeAuthor(change: ObservedChange, sessions: readonly AgentSessionRecord[]): string {
  if (change.git_author) return change.git_author;
  if (kAgentClasses.has(change.provenance_class) && change.session_id) {
    const session = sessions.find((s) => s.id === change.session_id);
    return session ? `${session.agent} (agent)` : 'an agent';
  }
  if (change.provenance_class === 'human_unknown') return 'not known (no agent reported it)';
  return 'not known';
}

const kBases: Record<string, string> = {
  commit_parent: "Against the commit's parent.",
  previous_change: 'Against what the previous recorded change of this file left.',
  head: 'Against the last commit of the file.',
  nothing: 'The file did not exist before.',
};

export const diffBaseText = (base: ChangeDiff['base']): string => (base ? (kBases[base] ?? '') : '');

export type DiffLineKind = 'add' | 'del' | 'hunk' | 'meta' | 'context';

// Each line of a unified patch with what it is, for colouring; the file headers are meta.
export function diffLines(patch: string): { kind: DiffLineKind; text: string }[] {
  if (patch === '') return [];
  const lines = (patch.endsWith('\n') ? patch.slice(0, -1) : patch).split('\n');
  let inHunk = false;
  return lines.map((text) => {
    if (text.startsWith('@@')) {
      inHunk = true;
      return { kind: 'hunk', text };
    }
    if (!inHunk || text.startsWith('diff --git')) {
      inHunk = false;
      return { kind: 'meta', text };
    }
    if (text.startsWith('+')) return { kind: 'add', text };
    if (text.startsWith('-')) return { kind: 'del', text };
    return { kind: 'context', text };
  });
}
