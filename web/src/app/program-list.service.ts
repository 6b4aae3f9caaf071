import { Injectable, OnDestroy, inject, signal } from '@angular/core';
import { IpcBridgeService, type UnlistenFn } from './ipc-bridge.service';

/**
 * A list the program owns: read once, then again after each of its update events. Answers that
 * arrive after destruction are dropped, and a failed read keeps what is shown.
 */
@Injectable()
export abstract class ProgramListService<T> implements OnDestroy {
  protected readonly korvel = inject(IpcBridgeService);
  protected readonly recordsSignal = signal<T[]>([]);
  private unlisten: UnlistenFn | undefined;
  private destroyed = false;

  readonly records = this.recordsSignal.asReadonly();

  protected constructor(
    private readonly command: string,
    private readonly event: string,
  ) {
    void this.init();
  }

  async init(): Promise<void> {
    await this.refresh();
    if (this.destroyed) return;
    const unlisten = await this.korvel.listen(this.event, () => {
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
      const records = await this.korvel.invoke<T[]>(this.command, {});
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
