import { ChangeDetectionStrategy, Component } from '@angular/core';
import { LastPresenceDetectionCardComponent } from './last-presence-detection-card.component';
import { MonitorCardComponent } from './monitor-card.component';
import { NetworkCardComponent } from './network-card.component';

@Component({
  selector: 'pv-dashboard',
  imports: [LastPresenceDetectionCardComponent, MonitorCardComponent, NetworkCardComponent],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="flex w-full flex-col gap-6 rounded-card bg-containers-light p-4 shadow-card">
      <!-- The cards carry the visible titles; the page's own is for assistive technology. -->
      <h1 class="sr-only">Dashboard</h1>
      <pv-last-presence-detection-card />
      <pv-monitor-card />
      <pv-network-card />
    </div>
  `,
})
export class DashboardComponent {}
