import { ChangeDetectionStrategy, Component, computed, inject } from '@angular/core';
import { PresenceDetectionsService } from '../../presence-detections.service';
import { PresenceDetectionEntryComponent, isShownDetection } from '../../shared/presence-detection-entry.component';

@Component({
  selector: 'pv-presence-detections',
  imports: [PresenceDetectionEntryComponent],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="flex w-full flex-col gap-4 rounded-card bg-containers-light px-4 py-6 shadow-card">
      <h1 class="typography-heading-2 text-text-headings">Presence detection history</h1>
      @if (records().length === 0) {
        <p class="typography-body text-text-secondary">No presence detection yet</p>
      } @else {
        <ul class="m-0 flex list-none flex-col gap-2 p-0">
          @for (record of records(); track record.id) {
            @if (shown(record)) {
              <li><pv-presence-detection-entry [record]="record" /></li>
            }
          }
        </ul>
      }
    </div>
  `,
})
export class PresenceDetectionsComponent {
  readonly service = inject(PresenceDetectionsService);
  readonly records = computed(() => [...this.service.records()].reverse());
  protected readonly shown = isShownDetection;
}
