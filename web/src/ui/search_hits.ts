// The Search panel's hits and where each one opens. The program answers the best matches first,
// each naming the record it stands for; opening one needs that record's project, which a hit of
// the all-projects search does not carry: it is read from the record itself (a task through its
// phase).
import type { PanelId } from './shortcuts';

export type HitType = 'project' | 'phase' | 'task' | 'context_node';

export interface SearchHit {
  entity_type: HitType;
  entity_id: string;
  name: string;
  content: string;
}

export const kSearchPath = '/api/v1/internal/search';

// `projectId` null searches every project.
export function searchPath(text: string, projectId: string | null): string {
  const params = new URLSearchParams({ q: text });
  if (projectId) params.set('project_id', projectId);
  return `${kSearchPath}?${params}`;
}

// A JSON text's escapes read as the characters they stand for (line breaks as spaces).
function unescapeJson(text: string): string {
  return text.replace(/\\(u[0-9a-fA-F]{4}|.)/g, (_, escape: string) => {
    if (escape.length === 5) return String.fromCharCode(parseInt(escape.slice(1), 16));
    return 'nrtbf'.includes(escape) ? ' ' : escape;
  });
}

// Text between JSON strings: brackets and stray quotes go (a cut snippet may end inside a string).
const jsonMarks = (text: string) => unescapeJson(text.replace(/[[\]{}"]/g, ' '));

// Stored JSON (a project's tech stack and constraints, a task's lists, an imported document's
// wrapper) read as text: names and values stay, JSON's own punctuation goes.
function jsonAsText(text: string): string {
  let out = '';
  let last = 0;
  for (const match of text.matchAll(/"((?:[^"\\]|\\.)*)"(\s*:)?/g)) {
    out += jsonMarks(text.slice(last, match.index));
    out += unescapeJson(match[1]) + (match[2] ? ': ' : '');
    last = (match.index ?? 0) + match[0].length;
  }
  out += jsonMarks(text.slice(last));
  return out
    .replace(/\s+/g, ' ')
    .replace(/\s*,[\s,]*/g, ', ')
    .replace(/^[\s,]+|[\s,]+$/g, '');
}

const kLooksLikeJson = /"\s*[:,\]}]|[[{]\s*"|\[\s*\]|\{\s*\}/;

// The matching text shown under a hit's name, as text. A phase's or task's indexed text holds its
// empty lists ("[] []") when nothing else matched there: such a snippet says nothing and is not
// shown.
export function snippetText(content: string): string | null {
  const trimmed = content.trim();
  const text = kLooksLikeJson.test(trimmed) ? jsonAsText(trimmed) : trimmed;
  return /[\p{L}\p{N}]/u.test(text) ? text : null;
}

const kTypeLabels: Record<HitType, string> = {
  project: 'Project',
  phase: 'Phase',
  task: 'Task',
  context_node: 'Context node',
};

export function hitTypeLabel(type: string): string {
  return kTypeLabels[type as HitType] ?? type;
}

// The view a hit opens: the panel, and the tab to show when the panel has tabs.
export interface HitView {
  panel: PanelId;
  tab?: string;
}

const kHitViews: Record<HitType, HitView> = {
  project: { panel: 'projects' },
  phase: { panel: 'phase-planner' },
  task: { panel: 'task-manager' },
  context_node: { panel: 'spec-editor', tab: 'spec' },
};

export function hitView(type: string): HitView | null {
  return kHitViews[type as HitType] ?? null;
}

const internal = (path: string, id: string) => `/api/v1/internal/${path}/${encodeURIComponent(id)}`;

// The project a hit belongs to, read through `read` (a GET answering the record, or undefined
// when there is none). Null when the record is gone or names no project.
export async function hitProject(hit: SearchHit, read: (path: string) => Promise<unknown>): Promise<string | null> {
  const projectOf = (record: unknown) => {
    const value = (record as { project_id?: unknown } | undefined)?.project_id;
    return typeof value === 'string' && value !== '' ? value : null;
  };
  switch (hit.entity_type) {
    case 'project':
      return hit.entity_id;
    case 'phase':
      return projectOf(await read(internal('phase', hit.entity_id)));
    case 'context_node':
      return projectOf(await read(internal('context-nodes', hit.entity_id)));
    case 'task': {
      const task = (await read(internal('task', hit.entity_id))) as { phase_id?: unknown } | undefined;
      if (typeof task?.phase_id !== 'string' || task.phase_id === '') return null;
      return projectOf(await read(internal('phase', task.phase_id)));
    }
    default:
      return null;
  }
}
