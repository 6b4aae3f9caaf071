import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { RouterLink } from '@angular/router';
import { PresenceDetectionsService } from '../../presence-detections.service';
import { PresenceDetectionEntryComponent } from '../../shared/presence-detection-entry.component';

@Component({
  selector: 'pv-last-presence-detection-card',
  imports: [RouterLink, PresenceDetectionEntryComponent],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <section class="flex w-full flex-col gap-2">
      <div class="flex items-center justify-between">
        <h2 class="typography-body-bold text-text-body">Last presence detection</h2>
        <a
          routerLink="/presence-detections"
          class="typography-body-bold rounded-control text-buttons-primary no-underline hover:no-underline focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-borders-focus"
          >See all</a
        >
      </div>
      @if (latest(); as latest) {
        <pv-presence-detection-entry [record]="latest" />
      } @else {
        <p class="typography-body text-text-secondary">No presence detection yet</p>
      }
    </section>
  `,
})
export class LastPresenceDetectionCardComponent {
  readonly latest = inject(PresenceDetectionsService).latest;
}
