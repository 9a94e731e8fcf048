// The page's log: every record goes to the program's log through the desktop command
// `log_from_frontend`, which files it with the program's own records. When that command fails the
// record is written to the page's console instead, so nothing is lost silently during start-up or
// while the bridge is down.
import { invoke } from '../transport/invoke';

export type Level = 'error' | 'warn' | 'info' | 'debug' | 'trace';
export type Fields = Record<string, unknown>;

type ConsoleMethod = 'error' | 'warn' | 'info' | 'debug';

// The console has no trace level that prints plainly; trace goes out as debug.
export function consoleMethodFor(level: Level): ConsoleMethod {
  return level === 'trace' ? 'debug' : level;
}

export function consoleLine(target: string, message: string): string {
  return `[${target}] ${message}`;
}

export type Sink = (level: Level, target: string, message: string, fields: Fields) => Promise<unknown>;

const bridgeSink: Sink = (level, target, message, fields) =>
  invoke('log_from_frontend', { level, target, message, fields });

let sink: Sink = bridgeSink;

// Tests replace the sink; the page never does.
export function setLogSink(next: Sink | null): void {
  sink = next ?? bridgeSink;
}

export function log(level: Level, target: string, message: string, fields: Fields = {}): void {
  void sink(level, target, message, fields).catch(() => {
    const method = consoleMethodFor(level);
    // eslint-disable-next-line no-console
    console[method](consoleLine(target, message), fields);
  });
}

export const logger = {
  error: (target: string, message: string, fields?: Fields) => log('error', target, message, fields),
  warn: (target: string, message: string, fields?: Fields) => log('warn', target, message, fields),
  info: (target: string, message: string, fields?: Fields) => log('info', target, message, fields),
  debug: (target: string, message: string, fields?: Fields) => log('debug', target, message, fields),
  trace: (target: string, message: string, fields?: Fields) => log('trace', target, message, fields),
};
