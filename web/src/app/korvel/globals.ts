/** The page-side bridge objects that the desktop shell injects into every page of its windows. */
export interface KorvelInternals {
  invoke(cmd: string, args?: Record<string, unknown>, options?: unknown): Promise<unknown>;
  transformCallback(callback: (data: unknown) => void, once?: boolean): number;
}

export interface KorvelEventPluginInternals {
  unregisterListener(event: string, eventId: number): void;
}

declare global {
  interface Window {
    __KORVEL_INTERNALS__?: KorvelInternals;
    __KORVEL_EVENT_PLUGIN_INTERNALS__?: KorvelEventPluginInternals;
  }
}

/** True when the page runs inside the shell's web view. */
export function hasKorvelBridge(): boolean {
  return typeof window !== 'undefined' && '__KORVEL_INTERNALS__' in window;
}

function internals(): KorvelInternals {
  const bridge = typeof window === 'undefined' ? undefined : window.__KORVEL_INTERNALS__;
  if (!bridge) throw new Error('Korvel page bridge is not available');
  return bridge;
}

/**
 * Sends one command to the program. Always answers with a promise, also when the bridge is
 * missing or throws synchronously, so callers only ever deal with rejections.
 */
export async function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
  options?: unknown,
): Promise<T> {
  return (await internals().invoke(cmd, args, options)) as T;
}

export function transformCallback(callback: (data: unknown) => void, once = false): number {
  return internals().transformCallback(callback, once);
}

export function unregisterListener(event: string, eventId: number): void {
  window.__KORVEL_EVENT_PLUGIN_INTERNALS__?.unregisterListener(event, eventId);
}
