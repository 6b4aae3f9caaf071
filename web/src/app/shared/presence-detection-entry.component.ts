import { DatePipe, NgTemplateOutlet } from '@angular/common';
import { ChangeDetectionStrategy, Component, input } from '@angular/core';
import type { PresenceDetectionRecord } from '../payloads/types';

const tag =
  'typography-small inline-flex h-4 min-w-0 items-center gap-1 rounded-[4px] bg-tag-slate-bg px-1 text-tag-slate-fg';

/** One detection: a check-in block or an office row; nothing for a type this page does not know. */
@Component({
  selector: 'pv-presence-detection-entry',
  imports: [DatePipe, NgTemplateOutlet],
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { class: 'block' },
  template: `
    @let record = this.record();
    @let detection = record.detection;
    <ng-template #time>
      <span class="typography-small inline-flex shrink-0 items-center gap-1 text-text-body">
        <i aria-hidden="true" class="pi pi-clock text-[12px] leading-none"></i>
        <span>{{ record.capturedAt | date: 'HH:mm' }}</span>
      </span>
    </ng-template>
    @if (detection.type === 'checkIn') {
      <div class="flex flex-col gap-2 rounded-row border border-borders-dark bg-containers-dark-primary p-4">
        <div class="flex items-center justify-between gap-2">
          <span class="typography-body-bold text-text-headings">Check in</span>
          <ng-container [ngTemplateOutlet]="time" />
        </div>
        <div class="flex min-w-0 items-center gap-2 overflow-hidden">
          <span [class]="tag">
            <i aria-hidden="true" class="pi pi-building shrink-0 text-[12px] leading-none"></i>
            <span class="min-w-0 truncate" [title]="detection.booking.officeName">{{ detection.booking.officeName }}</span>
          </span>
          <span [class]="tag">
            <img src="/assets/icons/floor.svg" alt="" aria-hidden="true" class="h-3 w-3 shrink-0" />
            <span class="min-w-0 truncate" [title]="detection.booking.floorName">{{ detection.booking.floorName }}</span>
          </span>
          <span [class]="tag">
            <img src="/assets/icons/area.svg" alt="" aria-hidden="true" class="h-3 w-3 shrink-0" />
            <span class="min-w-0 truncate" [title]="detection.booking.zoneName">{{ detection.booking.zoneName }}</span>
          </span>
          <span [class]="tag">
            <img src="/assets/icons/chair.svg" alt="" aria-hidden="true" class="h-3 w-3 shrink-0" />
            <span class="min-w-0 truncate" [title]="detection.booking.deskName">{{ detection.booking.deskName }}</span>
          </span>
        </div>
      </div>
    } @else if (detection.type === 'office') {
      <div
        class="flex items-center justify-between gap-2 rounded-row border border-borders-dark bg-containers-dark-primary p-4"
      >
        <span [class]="tag">
          <i aria-hidden="true" class="pi pi-building shrink-0 text-[12px] leading-none"></i>
          <span class="min-w-0 truncate" [title]="detection.office.name">{{ detection.office.name }}</span>
        </span>
        <ng-container [ngTemplateOutlet]="time" />
      </div>
    }
  `,
})
export class PresenceDetectionEntryComponent {
  readonly record = input.required<PresenceDetectionRecord>();
  protected readonly tag = tag;
}

/** Whether a record is of a type that gives an entry. */
export function isShownDetection(record: PresenceDetectionRecord): boolean {
  const type: string = record.detection.type;
  return type === 'checkIn' || type === 'office';
}
