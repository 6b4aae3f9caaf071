import { Injectable } from '@angular/core';
import { invoke as korvelInvoke, hasKorvelBridge } from './korvel/globals';
import { listen as korvelListen, type UnlistenFn } from './korvel/event';
import type { CommandResults, EventPayloads } from './payloads/types';
import { browserStubInvoke } from './ipc-bridge.preview';
import { type Check, commandChecks, eventChecks, unfit, unreadableErrorText } from './payloads/checks';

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
    const answer = this.isKorvel ? korvelInvoke(command, args ?? {}) : browserStubInvoke(command);
    const check = (commandChecks as Record<string, Check<unknown> | undefined>)[command];
    return answer.then(
      (value) => {
        if (!check) return value;
        const checked = this.checked(command, check, value);
        if (checked === unfit) throw unreadableAnswerText;
        return checked;
      },
      (reason: unknown) => {
        if (typeof reason === 'string' || reason instanceof Error) throw reason;
        this.report(command, [`the error is not a text: ${String(JSON.stringify(reason))}`]);
        throw unreadableErrorText;
      },
    );
  }

  listen<K extends keyof EventPayloads>(event: K, handler: (payload: EventPayloads[K]) => void): Promise<UnlistenFn>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn>;
  listen(event: string, handler: (payload: unknown) => void): Promise<UnlistenFn> {
    if (!this.isKorvel) return Promise.resolve(async () => {});
    const check = (eventChecks as Record<string, Check<unknown> | undefined>)[event];
    return korvelListen<unknown>(event, (e) => {
      if (!check) return handler(e.payload);
      const checked = this.checked(event, check, e.payload);
      if (checked !== unfit) handler(checked);
    });
  }

  /** Problems already written to the log, so a record read again is not reported again. */
  private readonly reported = new Set<string>();

  private checked(source: string, check: Check<unknown>, value: unknown): unknown {
    const problems: string[] = [];
    const checked = check(value, problems);
    if (problems.length > 0) this.report(source, problems);
    return checked;
  }

  private report(source: string, problems: string[]): void {
    const fresh = problems.map((problem) => `${source}: ${problem}`).filter((line) => !this.reported.has(line));
    if (fresh.length === 0) return;
    for (const line of fresh) this.reported.add(line);
    const shown = fresh.length > 20 ? [...fresh.slice(0, 20), `and ${fresh.length - 20} more`] : fresh;
    console.error('Left out data from the program that does not fit:', shown.join('; '));
  }
}

/** A command's answer that does not fit its shape fails as a read with this text. */
export const unreadableAnswerText = 'The program gave an answer the page cannot read.';

/** Turns a command's rejection into the text to show. */
export function failureText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return typeof reason === 'string' ? reason : unreadableErrorText;
}
