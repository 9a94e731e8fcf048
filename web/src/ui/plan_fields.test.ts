import { describe, expect, it } from 'vitest';
import {
  constraintsText,
  nonGoalsText,
  parseConstraints,
  parseNonGoals,
  parsePathGlobs,
  parseTechStack,
  pathGlobsText,
  techStackText,
} from './plan_fields';

const json = (result: { ok: boolean; json?: string; error?: string }) => (result.ok ? JSON.parse(result.json!) : result.error);

describe('plan fields as lines', () => {
  it.each([
    ['constraints', parseConstraints, constraintsText, 'No network calls | fetch\\(|axios\nKeep it small',
      [{ constraint: 'No network calls', pattern: 'fetch\\(|axios' }, 'Keep it small']],
    ['non-goals', parseNonGoals, nonGoalsText, 'No mobile app | mobile/**, ios/**\nNo rewrite',
      [{ non_goal: 'No mobile app', path_globs: ['mobile/**', 'ios/**'] }, 'No rewrite']],
    ['tech stack', parseTechStack, techStackText, 'framework: flask@3.0.3\ndatabase: sqlite',
      { framework: { choice: 'flask', version: '3.0.3' }, database: { choice: 'sqlite' } }],
    ['path globs', parsePathGlobs, pathGlobsText, 'src/**\n[ab]*.py', ['src/**', '[ab]*.py']],
  ])('%s: lines are stored as the detectors read them and shown back the same', (_, parse, show, text, stored) => {
    expect(json(parse(text))).toEqual(stored);
    expect(show(JSON.stringify(stored))).toBe(text);
  });

  it('skips empty lines, and nothing at all is an empty value', () => {
    expect(json(parseConstraints('\n  a  \n\n'))).toEqual(['a']);
    expect(json(parsePathGlobs(''))).toEqual([]);
    expect(json(parseTechStack(''))).toEqual({});
    expect(techStackText('[]')).toBe('');
    expect(constraintsText(null)).toBe('');
  });

  it('shows a shape the lines cannot hold as JSON, and stores JSON text unchanged', () => {
    const manifests = [{ source: 'package.json', dependencies: { react: '18.0.0' } }];
    expect(JSON.parse(techStackText(JSON.stringify(manifests)))).toEqual(manifests);
    expect(json(parseTechStack(JSON.stringify(manifests)))).toEqual(manifests);
    const odd = [{ constraint: 'x', pattern: 'y', severity: 'high' }];
    expect(JSON.parse(constraintsText(JSON.stringify(odd)))).toEqual(odd);
    expect(JSON.parse(nonGoalsText(JSON.stringify([{ non_goal: 'a', path_globs: ['x,y'] }])))).toEqual([{ non_goal: 'a', path_globs: ['x,y'] }]);
  });

  it('refuses a tech-stack line without a slot in words', () => {
    expect(parseTechStack('flask')).toEqual({ ok: false, error: '"flask" needs a slot before a colon, as in "framework: flask@3.0.3".' });
    expect(parseTechStack('framework:')).toMatchObject({ ok: false });
  });
});
