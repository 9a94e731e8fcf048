// What the Import panel sends and how it reads the answers: connecting a folder, scanning it, the
// scan's items (grouped by category, with a readable preview of their stored JSON) and its gaps,
// and the review writes (status, edited content, scope, the gaps chosen for the second pass).

const kImportRoot = '/api/v1/internal/import';

export const kConnectPath = `${kImportRoot}/connect`;
export const kScanPath = `${kImportRoot}/scan`;
export const kSelectGapsPath = `${kImportRoot}/gaps/select`;

export function connectionPath(projectId: string): string {
  return `/api/v1/internal/project/${encodeURIComponent(projectId)}/repo-connection`;
}

export function itemsPath(scanId: string): string {
  return `${kImportRoot}/items?${new URLSearchParams({ scan_id: scanId }).toString()}`;
}

export function gapsPath(scanId: string): string {
  return `${kImportRoot}/gaps?${new URLSearchParams({ scan_id: scanId }).toString()}`;
}

export function itemStatusPath(itemId: string): string {
  return `${kImportRoot}/items/${encodeURIComponent(itemId)}/status`;
}

export function itemScopePath(itemId: string): string {
  return `${kImportRoot}/items/${encodeURIComponent(itemId)}/scope`;
}

export interface RepoConnection {
  id: string;
  project_id: string;
  path: string;
  last_scanned_at: string | null;
  scan_status: string;
  folder_note?: string;  // a link's answer: the folder nests with another project's
}

export interface ScanAnswer {
  scan_id: string;
  items_count: number;
  gaps_count: number;
  is_rescan: boolean;
}

export type ItemStatus = 'pending' | 'accepted' | 'rejected' | 'edited';
export type ChangeType = 'new' | 'unchanged' | 'updated' | 'orphaned';
export const kScopeLevels = ['project', 'domain', 'feature'] as const;
export type ScopeLevel = (typeof kScopeLevels)[number];

export interface ImportItem {
  id: string;
  project_id: string;
  scan_id: string;
  pass: number;
  category: string;
  source_path: string;
  title: string;
  // Stored text, usually JSON: the list never nests it.
  content: string;
  confidence: number;
  status: ItemStatus;
  change_type: ChangeType;
  scope_level: ScopeLevel;
  scope_name: string;
  created_at: string;
  updated_at: string;
}

export interface ImportGap {
  id: string;
  project_id: string;
  scan_id: string;
  category: string;
  description: string;
  // A JSON array kept as text.
  suggested_sources: string;
  selected: number;
  processed_at: string | null;
}

// The categories in the order the panel shows them, with their headings; a category this page
// does not know yet follows them under its own name.
const kCategories: [string, string][] = [
  ['tech_stack', 'Tech stack'],
  ['architecture', 'Architecture'],
  ['spec', 'Specs'],
  ['doc', 'Documents'],
  ['structure', 'Structure'],
  ['entry_point', 'Entry points'],
  ['config', 'Configuration'],
  ['environment', 'Environment'],
  ['schema', 'Schemas'],
  ['route', 'Routes'],
  ['ci', 'CI'],
  ['file_mapping', 'File mappings'],
  ['relationship', 'Relationships'],
  ['orphaned', 'No longer found'],
];
const kCategoryLabels = new Map(kCategories);

export function categoryLabel(category: string): string {
  return kCategoryLabels.get(category) ?? category;
}

export interface CategoryGroup {
  category: string;
  label: string;
  items: ImportItem[];
}

// Items keep the list's order inside their category.
export function groupByCategory(items: readonly ImportItem[]): CategoryGroup[] {
  const byCategory = new Map<string, ImportItem[]>();
  for (const item of items) byCategory.set(item.category, [...(byCategory.get(item.category) ?? []), item]);
  const known = kCategories.map(([category]) => category).filter((category) => byCategory.has(category));
  const others = [...byCategory.keys()].filter((category) => !kCategoryLabels.has(category)).sort();
  return [...known, ...others].map((category) => ({ category, label: categoryLabel(category), items: byCategory.get(category)! }));
}

function parsed(content: string): unknown {
  try {
    return JSON.parse(content);
  } catch {
    return undefined;
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

const kTextMembers = ['preview', 'content', 'tree'] as const;
// The members a scan stage wraps a plain text in; any other member makes the JSON itself the text.
const kWrapperMembers = new Set(['preview', 'content', 'tree', 'file', 'orm']);

function firstTextMember(value: Record<string, unknown>): string | null {
  for (const member of kTextMembers) {
    const text = value[member];
    if (typeof text === 'string') return text;
  }
  return null;
}

// The text applying the item makes its node's content: the wrapped text when the content is only a
// stage's wrapper, else the content as stored. The edit box starts from it, so an edit changes
// what the node will say.
export function nodeText(content: string): string {
  if (!content.trimStart().startsWith('{')) return content;
  const value = parsed(content);
  if (!isRecord(value) || Object.keys(value).length === 0) return content;
  if (Object.keys(value).some((member) => !kWrapperMembers.has(member))) return content;
  return firstTextMember(value) ?? content;
}

export interface ItemPreview {
  // The readable text: the wrapped preview, content or tree, else the JSON laid out.
  text: string;
  // The other members of a JSON object, laid out, for a closer look; null when there are none.
  details: string | null;
}

export function itemPreview(content: string): ItemPreview {
  const value = parsed(content);
  if (value === undefined) return { text: content, details: null };
  if (!isRecord(value)) return { text: JSON.stringify(value, null, 2), details: null };
  const text = firstTextMember(value);
  if (text === null) return { text: Object.keys(value).length === 0 ? '' : JSON.stringify(value, null, 2), details: null };
  const rest = Object.fromEntries(Object.entries(value).filter(([member]) => !(kTextMembers as readonly string[]).includes(member)));
  return { text, details: Object.keys(rest).length === 0 ? null : JSON.stringify(rest, null, 2) };
}

export function confidenceText(confidence: number): string {
  return `${Math.round(confidence * 100)}% confidence`;
}

export function scopeText(level: string, name: string): string {
  return name ? `${level}: ${name}` : level;
}

export type ScopeBody = { ok: true; body: { scope_level: ScopeLevel; scope_name: string } } | { ok: false; message: string };

// A domain or a feature is named; the whole project has no name.
export function scopeBody(level: ScopeLevel, name: string): ScopeBody {
  const trimmed = name.trim();
  if (level === 'project') return { ok: true, body: { scope_level: level, scope_name: '' } };
  if (!trimmed) return { ok: false, message: `Name the ${level}.` };
  return { ok: true, body: { scope_level: level, scope_name: trimmed } };
}

// The suggested sources of a gap; text that is not a list of texts suggests nothing.
export function suggestedSources(gap: Pick<ImportGap, 'suggested_sources'>): string[] {
  const value = parsed(gap.suggested_sources);
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : [];
}

export function scanSummary(answer: ScanAnswer): string {
  const items = answer.items_count === 1 ? '1 item' : `${answer.items_count} items`;
  const gaps = answer.gaps_count === 1 ? '1 gap' : `${answer.gaps_count} gaps`;
  return `${answer.is_rescan ? 'Rescan' : 'Scan'} found ${items} and ${gaps}.`;
}

// The newest scan of each project, kept by the page: the program lists items by scan and names
// no scan of its own accord.
type ScanStorage = Pick<Storage, 'getItem' | 'setItem'> | null;

const scanKey = (projectId: string) => `kestrune_import_scan:${projectId}`;

export function rememberedScan(storage: ScanStorage, projectId: string): string | null {
  try {
    return storage?.getItem(scanKey(projectId)) || null;
  } catch {
    return null;
  }
}

export function rememberScan(storage: ScanStorage, projectId: string, scanId: string): void {
  try {
    storage?.setItem(scanKey(projectId), scanId);
  } catch {
    // A page without storage reviews the scan until it is closed.
  }
}
