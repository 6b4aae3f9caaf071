import { Injectable, OnDestroy, inject, signal } from '@angular/core';
import { IpcBridgeService, type UnlistenFn } from './ipc-bridge.service';
import type { ActivityRecord } from './korvel/types';

/** The page's copy of the program's activity log, oldest first. */
@Injectable({ providedIn: 'root' })
export class ActivityLogService implements OnDestroy {
  private readonly korvel = inject(IpcBridgeService);
  private readonly recordsSignal = signal<ActivityRecord[]>([]);
  private unlisten: UnlistenFn | undefined;
  private destroyed = false;

  readonly records = this.recordsSignal.asReadonly();

  constructor() {
    void this.init();
  }

  async init(): Promise<void> {
    await this.refresh();
    if (this.destroyed) return;
    const unlisten = await this.korvel.listen('activity-log-updated', () => {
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
      const records = await this.korvel.invoke('get_activity_log', {});
      if (!this.destroyed) this.recordsSignal.set(records);
    } catch {
      // Keep what is shown; the next event reads again.
    }
  }

  ngOnDestroy(): void {
    this.destroyed = true;
    const unlisten = this.unlisten;
    this.unlisten = undefined;
    if (unlisten) void unlisten();
  }
}
