import { Injectable, OnDestroy, computed, inject, signal } from '@angular/core';
import { IpcBridgeService, type UnlistenFn } from './ipc-bridge.service';
import type { PresenceDetectionRecord } from './korvel/types';

/** The page's copy of the program's presence-detection list, oldest first. */
@Injectable({ providedIn: 'root' })
export class PresenceDetectionsService implements OnDestroy {
  private readonly korvel = inject(IpcBridgeService);
  private readonly recordsSignal = signal<PresenceDetectionRecord[]>([]);
  private unlisten: UnlistenFn | undefined;
  private destroyed = false;

  readonly records = this.recordsSignal.asReadonly();
  readonly latest = computed(() => {
    const records = this.recordsSignal();
    return records.length > 0 ? records[records.length - 1] : null;
  });

  constructor() {
    void this.init();
  }

  async init(): Promise<void> {
    await this.refresh();
    if (this.destroyed) return;
    const unlisten = await this.korvel.listen('presence-detections-updated', () => {
      void this.refresh();
    });
    if (this.destroyed) {
      void unlisten();
      return;
    }
    this.unlisten = unlisten;
  }

  async refresh(): Promise<void> {
    if (this.destroyed) return;
    try {
      const records = await this.korvel.invoke('get_presence_detections', {});
      if (!this.destroyed) this.recordsSignal.set(records);
    } catch {
      // Keep what is shown; the next event reads again.
    }
  }

  clear(): void {
    this.recordsSignal.set([]);
  }

  ngOnDestroy(): void {
    this.destroyed = true;
    const unlisten = this.unlisten;
    this.unlisten = undefined;
    if (unlisten) void unlisten();
  }
}
