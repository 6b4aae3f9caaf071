import { invoke } from './globals';

export enum LogLevel {
  Trace = 1,
  Debug = 2,
  Info = 3,
  Warn = 4,
  Error = 5,
}

/**
 * Reads where a record was made from a stack trace taken inside `log`. The frames are: `log`, the
 * level function, and then its caller, which is the frame we want.
 */
export function locationFromStack(stack: string | undefined): string | undefined {
  if (!stack) return undefined;
  if (stack.startsWith('Error')) {
    const line = stack.split('\n')[3]?.trim();
    if (!line) return undefined;
    const named = /^at\s+(.+?)\s+\((.+):(\d+):(\d+)\)$/.exec(line);
    if (named) return `${named[1]}@${named[2]}:${named[3]}:${named[4]}`;
    const anonymous = /^at\s+(.+):(\d+):(\d+)$/.exec(line);
    if (anonymous) return `<anonymous>@${anonymous[1]}:${anonymous[2]}:${anonymous[3]}`;
    return undefined;
  }
  const frames = stack
    .split('\n')
    .map((line) => {
      const at = line.indexOf('@');
      return at < 0 ? [line, ''] : [line.slice(0, at), line.slice(at + 1)];
    })
    .filter(([name, place]) => name.length > 0 && place !== '[native code]');
  const frame = frames[2];
  return frame ? frame.filter((part) => part.length > 0).join('@') : undefined;
}

async function log(level: LogLevel, message: string): Promise<void> {
  const location = locationFromStack(new Error().stack);
  const record: Record<string, unknown> = { level, message };
  if (location !== undefined) record['location'] = location;
  await invoke('plugin:log|log', record);
}

export function debug(message: string): Promise<void> {
  return log(LogLevel.Debug, message);
}

export function info(message: string): Promise<void> {
  return log(LogLevel.Info, message);
}

export function warn(message: string): Promise<void> {
  return log(LogLevel.Warn, message);
}

export function error(message: string): Promise<void> {
  return log(LogLevel.Error, message);
}
