// What the project bar calls the selected project. The project's own record has the last word;
// until it is read, a name the page was given stands, but a project chosen by its id alone (its
// "name" is that id) shows a placeholder rather than the id as if it were the name.
export const kNamePending = 'Loading…';

export interface BarName {
  text: string;
  pending: boolean;
}

// `record`: the project as read, undefined while it is read, null when it could not be (gone).
export function barProjectName(selection: { id: string | null; name: string | null }, record: { name?: unknown } | null | undefined): BarName {
  const { id, name } = selection;
  if (!id) return { text: 'None selected', pending: false };
  if (record && typeof record.name === 'string' && record.name !== '') return { text: record.name, pending: false };
  const given = name && name !== id ? name : null;
  if (given) return { text: given, pending: false };
  if (record === undefined) return { text: kNamePending, pending: true };
  // Read without a name, or not read at all: the id is all there is.
  return { text: id, pending: false };
}
