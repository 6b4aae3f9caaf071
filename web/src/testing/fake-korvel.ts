import type { KorvelEvent } from '../app/korvel/event';

/** A promise whose outcome the test decides. */
export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export interface Call {
  cmd: string;
  args: Record<string, unknown> | undefined;
  options: unknown;
  reply: Deferred;
}

type Answer = unknown | ((args: Record<string, unknown> | undefined) => unknown);

/**
 * Stands in for the shell's page bridge. Commands without a canned answer stay pending until the
 * test settles them through `calls`; event subscriptions answer at once unless `holdListens` is set.
 */
export class FakeKorvel {
  readonly calls: Call[] = [];
  readonly answers = new Map<string, Answer>();
  readonly failures = new Map<string, unknown>();
  holdListens = false;
  private nextCallbackId = 1;
  private nextEventId = 100;
  private readonly callbacks = new Map<number, { fn: (data: unknown) => void; once: boolean }>();
  private readonly listeners = new Map<number, { event: string; handler: number }>();
  readonly unregistered: { event: string; eventId: number }[] = [];
  readonly log: string[] = [];

  install(): this {
    window.__KORVEL_INTERNALS__ = {
      invoke: (cmd, args, options) => this.invoke(cmd, args, options),
      transformCallback: (fn, once = false) => {
        const id = this.nextCallbackId++;
        this.callbacks.set(id, { fn, once });
        this.log.push(`transformCallback(once=${once})`);
        return id;
      },
    };
    window.__KORVEL_EVENT_PLUGIN_INTERNALS__ = {
      unregisterListener: (event, eventId) => {
        this.log.push(`unregisterListener ${event} ${eventId}`);
        this.unregistered.push({ event, eventId });
        this.listeners.delete(eventId);
      },
    };
    return this;
  }

  uninstall(): void {
    delete window.__KORVEL_INTERNALS__;
    delete window.__KORVEL_EVENT_PLUGIN_INTERNALS__;
  }

  /** Names of the commands sent so far, event subscriptions as "listen <event>". */
  sent(): string[] {
    return this.calls.map((c) =>
      c.cmd === 'plugin:event|listen' ? `listen ${String(c.args?.['event'])}` : c.cmd,
    );
  }

  count(cmd: string): number {
    return this.calls.filter((c) => c.cmd === cmd).length;
  }

  /** The pending calls of one command, oldest first. */
  pending(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  last(cmd: string): Call {
    const calls = this.pending(cmd);
    if (calls.length === 0) throw new Error(`no call of ${cmd}`);
    return calls[calls.length - 1];
  }

  listenerCount(event: string): number {
    return [...this.listeners.values()].filter((l) => l.event === event).length;
  }

  /** Delivers an event to every page listener of that name, as the shell would. */
  emit(event: string, payload: unknown): void {
    for (const [eventId, listener] of [...this.listeners]) {
      if (listener.event !== event) continue;
      const callback = this.callbacks.get(listener.handler);
      if (!callback) continue;
      if (callback.once) this.callbacks.delete(listener.handler);
      const data: KorvelEvent<unknown> = { event, id: eventId, payload };
      callback.fn(data);
    }
  }

  private invoke(cmd: string, args: Record<string, unknown> | undefined, options: unknown): Promise<unknown> {
    const reply = deferred();
    this.calls.push({ cmd, args, options, reply });
    this.log.push(`invoke ${cmd}`);
    if (cmd === 'plugin:event|listen' && !this.holdListens) {
      reply.resolve(this.acceptListen(args));
    } else if (cmd === 'plugin:event|unlisten') {
      reply.resolve(null);
    } else if (this.failures.has(cmd)) {
      reply.reject(this.failures.get(cmd));
    } else if (this.answers.has(cmd)) {
      const answer = this.answers.get(cmd);
      reply.resolve(typeof answer === 'function' ? (answer as (a: unknown) => unknown)(args) : answer);
    }
    return reply.promise;
  }

  /** Settles a held subscription as the shell would. */
  acceptListen(args: Record<string, unknown> | undefined): number {
    const eventId = this.nextEventId++;
    this.listeners.set(eventId, { event: String(args?.['event']), handler: Number(args?.['handler']) });
    return eventId;
  }
}

/** Lets every queued promise callback run. */
export async function flush(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

/** Lets pending promise callbacks and zero-delay timers run (real timers only). */
export async function settle(): Promise<void> {
  for (let i = 0; i < 3; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}
