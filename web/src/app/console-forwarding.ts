import { hasKorvelBridge } from './korvel/globals';
import * as korvelLog from './korvel/log';

type ConsoleMethod = 'log' | 'info' | 'warn' | 'error' | 'debug';

const levelFunctions: Record<ConsoleMethod, (message: string) => Promise<void>> = {
  log: korvelLog.info,
  info: korvelLog.info,
  warn: korvelLog.warn,
  error: korvelLog.error,
  debug: korvelLog.debug,
};

function formatArg(arg: unknown): string {
  if (typeof arg === 'string') return arg;
  if (arg instanceof Error) return arg.stack || `${arg.name}: ${arg.message}`;
  try {
    return JSON.stringify(arg) ?? '';
  } catch {
    return String(arg);
  }
}

/** Joins console arguments into one log message. */
export function formatConsoleArgs(args: readonly unknown[]): string {
  return args.map(formatArg).join(' ');
}

/** Copies the page's console output into the program's log; a no-op outside the shell. */
export function forwardConsoleToLog(): void {
  if (!hasKorvelBridge()) return;
  for (const method of ['log', 'info', 'warn', 'error', 'debug'] as const) {
    const original = console[method].bind(console);
    const send = levelFunctions[method];
    // Set while a record is being handed over, so a console call made by the bridge itself
    // cannot recurse into another record.
    let forwarding = false;
    console[method] = function consoleToLog(...args: unknown[]): void {
      original(...args);
      if (forwarding) return;
      forwarding = true;
      try {
        send(formatConsoleArgs(args)).catch(() => {});
      } catch {
        // The log is best effort; the console already has the output.
      } finally {
        forwarding = false;
      }
    };
  }
}
