import { describe, expect, it } from 'vitest';
import { barProjectName, kNamePending } from './bar_name';

describe('the project bar name', () => {
  it.each([
    ['nothing selected', { id: null, name: null }, undefined, 'None selected', false],
    ['chosen by id, record not read yet', { id: 'p1', name: 'p1' }, undefined, kNamePending, true],
    ['chosen by id, record read', { id: 'p1', name: 'p1' }, { name: 'Flask shop' }, 'Flask shop', false],
    ['a remembered name while the record is read', { id: 'p1', name: 'Old name' }, undefined, 'Old name', false],
    ['the record renames a remembered name', { id: 'p1', name: 'Old name' }, { name: 'Flask shop' }, 'Flask shop', false],
    ['a record without a name: the id', { id: 'p2', name: 'p2' }, { name: '' }, 'p2', false],
    ['no record could be read: the id', { id: 'gone', name: 'gone' }, null, 'gone', false],
  ] as const)('%s', (_, selection, record, text, pending) => {
    expect(barProjectName(selection, record)).toEqual({ text, pending });
  });
});
