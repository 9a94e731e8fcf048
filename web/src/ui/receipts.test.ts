import { describe, expect, it } from 'vitest';
import { answerText, commitCount, explainedFiles, proposalLabel, receiptFacts, triggerLabel, unexplainedFiles } from './receipts';

describe('receipt view helpers', () => {
  it('lists explained files with the class that explains them', () => {
    expect(explainedFiles({ claimed: ['src/a.rs'], directory: [], hubs: ['README.md'], test_stem: ['tests/a_test.rs'] })).toEqual([
      { path: 'src/a.rs', why: 'claimed' },
      { path: 'README.md', why: 'hubs' },
      { path: 'tests/a_test.rs', why: 'test stem' },
    ]);
  });

  it('reads columns that are not what they should be as empty', () => {
    const cases: unknown[] = [null, 'not json', 42, ['x'], { claimed: 'src/a.rs' }];
    for (const value of cases) expect(explainedFiles(value)).toEqual([]);
    expect(unexplainedFiles('oops')).toEqual([]);
    expect(unexplainedFiles(['a', 3, 'b'])).toEqual(['a', 'b']);
    expect(receiptFacts([{ fact: 'new top-level directory: web', evidence: ['web/a.ts'] }, { nofact: 1 }, 'x'])).toEqual([
      { fact: 'new top-level directory: web', evidence: ['web/a.ts'], at: undefined },
    ]);
    expect(commitCount({ commits: 12 })).toBe(12);
    expect(commitCount('{"commits":3}')).toBe(0);
  });

  it('names the triggers', () => {
    expect(['review', 'done', 'manual', 'later'].map((trigger) => triggerLabel(trigger))).toEqual(['built at review', 'built when done', 'built on request', 'built for later']);
    expect(triggerLabel('late', 'commit 1a2b3c4 (src/app.py)')).toBe('rebuilt on late evidence: commit 1a2b3c4 (src/app.py)');
    expect(triggerLabel('late', null)).toBe('rebuilt on late evidence');
  });

  it('names the proposals', () => {
    expect(['clean', 'review', 'unattributed', 'other'].map(proposalLabel)).toEqual(['Clean', 'Needs review', 'Unattributed', 'other']);
  });

  it('says a report\'s answer in words, and an unknown one as filed', () => {
    expect(['YES', 'PARTIAL', 'NO', 'MAYBE'].map(answerText)).toEqual([
      'Yes: the work does all the task asks',
      'Partly: the work does some of what the task asks',
      'No: the work does not do what the task asks',
      'MAYBE',
    ]);
  });
});
