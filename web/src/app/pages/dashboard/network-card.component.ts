import { ChangeDetectionStrategy, Component, DestroyRef, inject, signal } from '@angular/core';
import { IpcBridgeService, failureText, type UnlistenFn } from '../../ipc-bridge.service';
import type { NetworkConnection, NetworkInfo } from '../../payloads/types';
import { CopyButtonComponent } from '../../shared/copy-button.component';

export type RowIcon = { kind: 'prime'; name: string } | { kind: 'asset'; src: string };

export interface ConnectionRow {
  icon: RowIcon;
  label: string;
  value: string;
  copyable?: boolean;
}

const wifiIcon: RowIcon = { kind: 'prime', name: 'pi pi-wifi' };
const routerIcon: RowIcon = { kind: 'asset', src: '/assets/icons/router.svg' };
const chipIcon: RowIcon = { kind: 'prime', name: 'pi pi-microchip' };
const treeIcon: RowIcon = { kind: 'prime', name: 'pi pi-sitemap' };
const globeIcon: RowIcon = { kind: 'prime', name: 'pi pi-globe' };

export function kindLabel(kind: string): string {
  switch (kind) {
    case 'wifi':
      return 'Wi-Fi';
    case 'ethernet':
      return 'Ethernet';
    case 'tunnel':
      return 'Tunnel';
    default:
      return kind;
  }
}

export function connectionRows(connection: NetworkConnection): ConnectionRow[] {
  const rows: ConnectionRow[] = [{ icon: wifiIcon, label: 'Interface', value: connection.interfaceName }];
  if (connection.gatewayIp) rows.push({ icon: routerIcon, label: 'Gateway', value: connection.gatewayIp });
  rows.push(
    connection.gatewayMac === null
      ? { icon: chipIcon, label: 'Gateway - MAC', value: 'Resolving…', copyable: false }
      : { icon: chipIcon, label: 'Gateway - MAC', value: connection.gatewayMac },
  );
  const subnets = connection.subnets.join(', ');
  if (subnets) rows.push({ icon: treeIcon, label: 'Subnet', value: subnets });
  const wifi = connection.interfaceKind === 'wifi';
  if (wifi && connection.ssid) rows.push({ icon: wifiIcon, label: 'Wi-Fi - SSID', value: connection.ssid });
  if (wifi && connection.bssid) rows.push({ icon: routerIcon, label: 'Access point - BSSID', value: connection.bssid });
  if (connection.publicIp) rows.push({ icon: globeIcon, label: 'Public IP', value: connection.publicIp });
  return rows;
}

const tag = 'typography-small inline-flex h-[18px] items-center justify-center rounded-[4px] px-1';

@Component({
  selector: 'pv-network-card',
  imports: [CopyButtonComponent],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <section class="flex w-full flex-col gap-2">
      <h2 class="typography-body-bold text-text-body">Connected networks</h2>
      @if (fatalError()) {
        <p class="typography-body text-text-error wrap-anywhere">{{ fatalError() }}</p>
      } @else if (snapshot(); as snapshot) {
        @if (snapshot.connections.length === 0) {
          <p class="typography-body text-text-secondary">No network connection</p>
        } @else {
          <div class="flex w-full flex-col gap-2">
            <!-- Two adapters may share a name, so the position keeps the key unique. -->
            @for (c of snapshot.connections; track c.interfaceName + '#' + $index) {
              <div class="flex flex-col gap-3 rounded-row border border-borders-dark bg-containers-dark-primary p-4">
                <div class="flex items-center gap-2">
                  <span
                    class="typography-small inline-flex h-4 items-center gap-1 rounded-[4px] bg-tag-slate-bg px-1 text-tag-slate-fg"
                    >{{ kind(c.interfaceKind) }}</span
                  >
                  @if (c.isDefault) {
                    <span [class]="tag + ' bg-tag-success-bg text-tag-success-fg'" title="Default route">Default</span>
                  }
                  @if (c.isVpn) {
                    <span [class]="tag + ' bg-tag-warning-bg text-tag-warning-fg'" title="VPN tunnel">VPN</span>
                  }
                </div>
                @for (row of rows(c); track row.label) {
                  <div class="group flex w-full items-center gap-[80px] max-[720px]:flex-col max-[720px]:items-stretch max-[720px]:gap-1">
                    <div class="flex min-w-0 flex-1 items-center gap-3">
                      @if (row.icon.kind === 'prime') {
                        <i
                          aria-hidden="true"
                          [class]="row.icon.name + ' flex h-4 w-4 shrink-0 items-center justify-center text-text-inactive'"
                        ></i>
                      } @else {
                        <span
                          role="img"
                          aria-hidden="true"
                          class="block h-4 w-4 shrink-0 bg-text-inactive"
                          [style.-webkit-mask]="mask(row.icon.src)"
                          [style.mask]="mask(row.icon.src)"
                        ></span>
                      }
                      <span class="typography-body w-36 shrink-0 text-text-headings wrap-anywhere">{{ row.label }}</span>
                    </div>
                    <div class="flex min-w-0 flex-1 items-center gap-2">
                      <span class="typography-body min-w-0 flex-1 text-text-secondary wrap-anywhere">{{ row.value }}</span>
                      @if (row.copyable !== false) {
                        <pv-copy-button [label]="row.label" [value]="row.value" />
                      }
                    </div>
                  </div>
                }
              </div>
            }
          </div>
          @if (snapshot.wifiIdentityDenied) {
            <p class="typography-body mt-1 leading-relaxed text-text-secondary">
              Wi-Fi name requires Location access — enable in System Settings &gt; Privacy &amp; Security &gt; Location
              Services.
            </p>
          }
          @if (snapshot.error) {
            <p class="typography-body mt-1 text-text-warning wrap-anywhere">{{ snapshot.error }}</p>
          }
        }
      } @else {
        <p class="typography-body text-text-secondary">Loading…</p>
      }
    </section>
  `,
})
export class NetworkCardComponent {
  readonly snapshot = signal<NetworkInfo | null>(null);
  readonly fatalError = signal<string | null>(null);
  private readonly korvel = inject(IpcBridgeService);
  private readonly cleanup: UnlistenFn[] = [];
  private destroyed = false;

  protected readonly kind = kindLabel;
  protected readonly rows = connectionRows;
  protected readonly tag = tag;

  constructor() {
    inject(DestroyRef).onDestroy(() => {
      this.destroyed = true;
      while (this.cleanup.length > 0) void this.cleanup.pop()?.();
    });
    void this.init();
  }

  protected mask(src: string): string {
    return `url(${src}) no-repeat center / contain`;
  }

  async init(): Promise<void> {
    try {
      const snapshot = await this.korvel.invoke('get_network_info');
      if (this.destroyed) return;
      this.snapshot.set(snapshot);
    } catch (reason) {
      if (this.destroyed) return;
      this.fatalError.set(failureText(reason));
    }
    const updated = await this.korvel.listen('network-updated', (snapshot) => {
      this.snapshot.set(snapshot);
      this.fatalError.set(null);
    });
    if (this.keep(updated)) return;
    const failed = await this.korvel.listen('network-error', (message) => {
      this.snapshot.set(null);
      this.fatalError.set(message);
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
