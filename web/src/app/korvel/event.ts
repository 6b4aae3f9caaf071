import { invoke, transformCallback, unregisterListener } from './globals';

/** What the shell hands a registered event callback. */
export interface KorvelEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<void>;

/** Subscribes `handler` to a program event for events from every source. */
export async function listen<T>(event: string, handler: (event: KorvelEvent<T>) => void): Promise<UnlistenFn> {
  const handlerId = transformCallback((data) => handler(data as KorvelEvent<T>));
  const eventId = await invoke<number>('plugin:event|listen', {
    event,
    target: { kind: 'Any' },
    handler: handlerId,
  });
  return async () => {
    unregisterListener(event, eventId);
    await invoke('plugin:event|unlisten', { event, eventId });
  };
}
