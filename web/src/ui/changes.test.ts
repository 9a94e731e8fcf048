import { describe, expect, it } from 'vitest';
import { changesPath, changeVerb, kChangesPageSize, provenanceLabel, shortCommit } from './changes';

describe('changes', () => {
  it('names each stored class by its short label', () => {
    const cases: [string, string][] = [
      ['agent', 'agent'],
      ['agent_shell', 'shell'],
      ['vcs', 'git'],
      ['upstream', 'upstream'],
      ['human_unknown', 'unknown'],
      ['trailer', 'ticket trailer'],
      ['something_new', 'something_new'],
    ];
    for (const [stored, label] of cases) expect(provenanceLabel(stored)).toBe(label);
  });

  it('reads one row past the page and skips the earlier pages', () => {
    const path = new URL(changesPath('p 1&x', 2), 'http://h');
    expect(path.pathname).toBe('/api/v1/internal/changes');
    expect(path.searchParams.get('project_id')).toBe('p 1&x');
    expect(path.searchParams.get('limit')).toBe(String(kChangesPageSize + 1));
    expect(path.searchParams.get('offset')).toBe(String(2 * kChangesPageSize));
  });

  it('shortens commits and names change kinds', () => {
    expect(shortCommit('0123456789abcdef0123456789abcdef01234567')).toBe('01234567');
    expect(shortCommit(null)).toBeNull();
    expect(changeVerb('file_rename')).toBe('renamed');
    expect(changeVerb('file_copy')).toBe('file_copy');
  });
});
