import { afterEach, describe, expect, it, vi } from 'vitest';
import { consoleLine, log, setLogSink } from './log';

afterEach(() => {
  setLogSink(null);
  vi.restoreAllMocks();
});

describe('page log', () => {
  it('hands each record to the program as it was logged', async () => {
    const sent: unknown[] = [];
    setLogSink(async (...record) => sent.push(record));
    log('info', 'ui::app', 'hello', { n: 1 });
    await Promise.resolve();
    expect(sent).toEqual([['info', 'ui::app', 'hello', { n: 1 }]]);
  });

  it.each([
    ['error', 'error'],
    ['warn', 'warn'],
    ['info', 'info'],
    ['debug', 'debug'],
    ['trace', 'debug'],
  ] as const)('writes a %s record to console.%s when the program cannot take it', async (level, method) => {
    const written = vi.spyOn(console, method).mockImplementation(() => {});
    setLogSink(() => Promise.reject(new Error('log_from_frontend failed')));
    log(level, 'ui::boot', 'boot failed', { error: 'x' });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(written).toHaveBeenCalledWith('[ui::boot] boot failed', { error: 'x' });
    expect(consoleLine('ui::api', 'm')).toBe('[ui::api] m');
  });
});
