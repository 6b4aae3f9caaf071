import { Injectable } from '@angular/core';
import { invoke as korvelInvoke, hasKorvelBridge } from './korvel/globals';
import { listen as korvelListen, type UnlistenFn } from './korvel/event';
import type { CommandResults, EventPayloads } from './korvel/types';
import { browserStubInvoke } from './ipc-bridge.preview';

export type { UnlistenFn } from './korvel/event';

type Args = Record<string, unknown>;

/** The page's one gateway to the program's commands and events. */
@Injectable({ providedIn: 'root' })
export class IpcBridgeService {
  /** Decided once: a page that gains the bridge later stays in preview mode. */
  readonly isKorvel = hasKorvelBridge();

  invoke<K extends keyof CommandResults>(command: K, args?: Args): Promise<CommandResults[K]>;
  invoke<T = unknown>(command: string, args?: Args): Promise<T>;
  invoke(command: string, args?: Args): Promise<unknown> {
    if (!this.isKorvel) return browserStubInvoke(command);
    return korvelInvoke(command, args ?? {});
  }

  listen<K extends keyof EventPayloads>(event: K, handler: (payload: EventPayloads[K]) => void): Promise<UnlistenFn>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn>;
  listen(event: string, handler: (payload: unknown) => void): Promise<UnlistenFn> {
    if (!this.isKorvel) return Promise.resolve(async () => {});
    return korvelListen<unknown>(event, (e) => handler(e.payload));
  }
}

/** Turns a command's rejection into the text to show. */
export function failureText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return String(reason);
}
