import { describe, expect, it } from 'vitest';
import { judgeSelection, type ListedProject } from './guard';

const list = (...projects: ListedProject[]) => projects;

describe('checking the remembered project against the list', () => {
  it.each([
    { what: 'nothing selected', id: null, activated: null, projects: list(), rechecked: false, verdict: 'none' },
    { what: 'registered, not active', id: 'a', activated: null, projects: list({ id: 'a', reach: 'registered' }), rechecked: false, verdict: 'activate' },
    { what: 'reach absent counts as registered', id: 'a', activated: null, projects: list({ id: 'a' }), rechecked: false, verdict: 'activate' },
    { what: 'already active', id: 'a', activated: 'a', projects: list({ id: 'a' }), rechecked: false, verdict: 'none' },
    { what: 'orphan stays selected, without a folder', id: 'a', activated: null, projects: list({ id: 'a', reach: 'orphan' }), rechecked: false, verdict: 'no-folder' },
    { what: 'unreachable, first look', id: 'a', activated: null, projects: list({ id: 'a', reach: 'unreachable' }), rechecked: false, verdict: 'recheck' },
    { what: 'unreachable again', id: 'a', activated: null, projects: list({ id: 'a', reach: 'unreachable' }), rechecked: true, verdict: 'unreachable' },
    { what: 'gone, first look', id: 'a', activated: null, projects: list({ id: 'b' }), rechecked: false, verdict: 'recheck' },
    { what: 'gone again', id: 'a', activated: null, projects: list({ id: 'b' }), rechecked: true, verdict: 'missing' },
    { what: 'no list served', id: 'a', activated: null, projects: null, rechecked: false, verdict: 'activate' },
  ])('$what', ({ id, activated, projects, rechecked, verdict }) => {
    expect(judgeSelection(id, activated, projects, rechecked)).toBe(verdict);
  });
});
