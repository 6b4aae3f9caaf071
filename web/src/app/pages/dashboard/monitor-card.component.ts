import { ChangeDetectionStrategy, Component, DestroyRef, inject, signal } from '@angular/core';
import { IpcBridgeService, failureText, type UnlistenFn } from '../../ipc-bridge.service';
import type { MonitorInfo } from '../../payloads/types';
import { CopyButtonComponent } from '../../shared/copy-button.component';

export function monitorLabel(monitor: MonitorInfo): string {
  return monitor.monitorName || monitor.deviceString || 'Unknown';
}

export function monitorDetail(monitor: MonitorInfo): string {
  return [monitor.manufacturer, monitor.serialNumber].filter((part) => part).join(' · ');
}

@Component({
  selector: 'pv-monitor-card',
  imports: [CopyButtonComponent],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <section class="flex w-full flex-col gap-2">
      <h2 class="typography-body-bold text-text-body">Detected monitors</h2>
      @if (error()) {
        <p class="typography-body text-text-error wrap-anywhere">{{ error() }}</p>
      } @else if (monitors().length === 0) {
        <p class="typography-body text-text-secondary">No monitors detected</p>
      } @else {
        <div class="flex flex-col gap-3 rounded-row border border-borders-dark bg-containers-dark-primary p-4">
          @for (m of monitors(); track m.deviceId) {
            <div class="group flex w-full items-center gap-[80px] max-[720px]:flex-col max-[720px]:items-stretch max-[720px]:gap-1">
              <div class="flex min-w-0 flex-1 items-center gap-2">
                <i
                  aria-hidden="true"
                  class="pi pi-desktop flex h-4 w-4 shrink-0 items-center justify-center text-text-inactive"
                ></i>
                <span
                  class="typography-body w-36 shrink-0 wrap-anywhere"
                  [class.text-text-headings]="!m.unrecognized"
                  [class.text-text-inactive]="m.unrecognized"
                  [attr.title]="m.unrecognized ? unrecognizedHint : null"
                  >{{ label(m) }}</span
                >
                @if (!m.unrecognized) {
                  <pv-copy-button label="monitor name" [value]="label(m)" />
                }
              </div>
              <div class="flex min-w-0 flex-1 items-center gap-2">
                <span
                  class="typography-body min-w-0 flex-1 wrap-anywhere"
                  [class.text-text-secondary]="!m.unrecognized"
                  [class.text-text-inactive]="m.unrecognized"
                  >{{ detail(m) }}</span
                >
                @if (!m.unrecognized && m.serialNumber) {
                  <pv-copy-button label="serial number" [value]="m.serialNumber" />
                }
              </div>
            </div>
          }
        </div>
      }
    </section>
  `,
})
export class MonitorCardComponent {
  readonly monitors = signal<MonitorInfo[]>([]);
  readonly error = signal<string | null>(null);
  private readonly korvel = inject(IpcBridgeService);
  private readonly cleanup: UnlistenFn[] = [];
  private destroyed = false;

  protected readonly unrecognizedHint =
    'No product code or serial number could be read from this display. It is hidden from the backend activity payload.';
  protected readonly label = monitorLabel;
  protected readonly detail = monitorDetail;

  constructor() {
    inject(DestroyRef).onDestroy(() => {
      this.destroyed = true;
      while (this.cleanup.length > 0) void this.cleanup.pop()?.();
    });
    void this.init();
  }

  async init(): Promise<void> {
    try {
      const monitors = await this.korvel.invoke('get_monitor_info');
      if (this.destroyed) return;
      this.monitors.set(monitors);
    } catch (reason) {
      if (this.destroyed) return;
      this.error.set(failureText(reason));
    }
    const updated = await this.korvel.listen('monitors-updated', (monitors) => {
      this.monitors.set(monitors);
      this.error.set(null);
    });
    if (this.keep(updated)) return;
    const failed = await this.korvel.listen('monitors-error', (message) => {
      this.monitors.set([]);
      this.error.set(message);
    });
    this.keep(failed);
  }

  /** Keeps a subscription, or ends it at once when the card is already gone; true when gone. */
  private keep(unlisten: UnlistenFn): boolean {
    if (this.destroyed) {
      void unlisten();
      return true;
    }
    this.cleanup.push(unlisten);
    return false;
  }
}
