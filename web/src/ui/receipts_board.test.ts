import { describe, expect, it } from 'vitest';
import { exportMessage, exportPath, groupByColor, receiptsListPath, type ReceiptFilter } from './receipts_board';
import type { BoardTicket } from './verdict';

describe('the receipts list selection', () => {
  it.each<[ReceiptFilter, string]>([
    ['default', '/api/v1/internal/receipts?project_id=p%2F1'],
    ['awaiting', '/api/v1/internal/receipts?project_id=p%2F1&awaiting=true'],
    ['quiet', '/api/v1/internal/receipts?project_id=p%2F1&quiet=true'],
    ['no_evidence', '/api/v1/internal/receipts?project_id=p%2F1&no_evidence=true'],
  ])('%s asks for one flag at most, always as true', (filter, path) => {
    expect(receiptsListPath('p/1', filter)).toBe(path);
  });
});

describe('the board grouped by colour', () => {
  const t = (task_id: string, state: string): BoardTicket => ({ task_id, state: state as BoardTicket['state'], reason: 'x' });
  it('puts the most urgent colour first and keeps the answer order inside a colour', () => {
    const groups = groupByColor([t('a', 'green'), t('b', 'red'), t('c', 'grey'), t('d', 'red'), t('e', 'orange')]);
    expect(groups.map((g) => [g.state, g.tickets.map((x) => x.task_id)])).toEqual([
      ['red', ['b', 'd']],
      ['orange', ['e']],
      ['green', ['a']],
      ['grey', ['c']],
    ]);
  });
  it('files a receipt no judgement checked as not checked, not as one without evidence', () => {
    expect(groupByColor([t('a', 'grey')]).map((g) => g.label)).toEqual(['Not checked']);
  });
  it('keeps a colour it does not know, last, under its own name', () => {
    const groups = groupByColor([t('a', 'purple'), t('b', 'blue')]);
    expect(groups.map((g) => [g.state, g.label])).toEqual([
      ['blue', 'In hand'],
      ['purple', 'purple'],
    ]);
  });
  it('answers no groups for no tickets', () => {
    expect(groupByColor([])).toEqual([]);
  });
});

describe('the export', () => {
  it('asks for packets only when chosen and quotes the project id', () => {
    expect(exportPath('a b', false)).toBe('/api/v1/internal/receipts/export?project_id=a%20b');
    expect(exportPath('p', true)).toBe('/api/v1/internal/receipts/export?project_id=p&include_packets=true');
  });
  it.each([
    [{ path: '/r/.kestrune/receipts-export-2026-01-02.json', count: 1 }, 'Exported 1 receipt to /r/.kestrune/receipts-export-2026-01-02.json'],
    [{ path: '/x.json', count: 0 }, 'Exported 0 receipts to /x.json'],
    [undefined, 'The export finished without an answer.'],
  ])('words the answer %#', (answer, words) => {
    expect(exportMessage(answer)).toBe(words);
  });
});
