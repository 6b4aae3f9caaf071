import { DatePipe } from '@angular/common';
import { ChangeDetectionStrategy, Component, ElementRef, computed, effect, inject, signal, viewChild } from '@angular/core';
import { ActivityLogService } from '../../activity-log.service';
import type { ActivityRecord, ActivityStatus } from '../../payloads/types';
import { RowWindow, WindowForDirective } from '../../shared/row-window';

export interface KindTag {
  icon: string;
  label: string;
}

export function kindTag(kind: string): KindTag {
  switch (kind) {
    case 'MonitorChanged':
      return { icon: 'pi pi-desktop', label: 'Monitor' };
    case 'NetworkChanged':
      return { icon: 'pi pi-wifi', label: 'Network' };
    default:
      return { icon: 'pi pi-circle', label: kind };
  }
}

const statusLabels: Record<string, string> = { queued: 'Queued', sent: 'Sent', failed: 'Failed' };
const statusClasses: Record<string, string> = {
  queued: 'bg-tag-warning-bg text-tag-warning-fg',
  sent: 'bg-tag-success-bg text-tag-success-fg',
  failed: 'bg-tag-error-bg text-tag-error-fg',
};

export function statusLabel(status: ActivityStatus): string | undefined {
  return Object.hasOwn(statusLabels, status.state) ? statusLabels[status.state] : undefined;
}

export function statusTagClass(status: ActivityStatus): string | undefined {
  return Object.hasOwn(statusClasses, status.state) ? statusClasses[status.state] : undefined;
}

export function failureReason(status: ActivityStatus): string | null {
  return status.state === 'failed' ? status.reason : null;
}

export function formatPayload(payload: unknown): string {
  return JSON.stringify(payload, null, 2) ?? '';
}

@Component({
  selector: 'pv-activity',
  imports: [DatePipe, WindowForDirective],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="flex w-full flex-col gap-4 rounded-card bg-containers-light px-4 py-6 shadow-card">
      <h1 class="typography-heading-2 text-text-headings">Activity</h1>
      @if (records().length === 0) {
        <p class="typography-body text-text-secondary">No activity recorded yet.</p>
      } @else {
        <!-- A day's log holds thousands of entries: only those near the viewport are drawn. -->
        <ul
          #list
          class="m-0 flex list-none flex-col gap-2 p-0"
          [style.padding-top.px]="rowWindow.paddingTop()"
          [style.padding-bottom.px]="rowWindow.paddingBottom()"
        >
          <li
            *pvWindowFor="let record of rowWindow.rows(); window: rowWindow; let i = index"
            class="flex flex-col gap-2 rounded-row border border-borders-dark bg-containers-dark-primary p-4"
            [attr.aria-setsize]="records().length"
            [attr.aria-posinset]="rowWindow.range().start + i + 1"
          >
            <div class="flex items-center justify-between">
              <span class="inline-flex items-start gap-2">
                @for (kind of kindTags(record); track kind.label) {
                  <span
                    class="typography-small inline-flex h-4 items-center gap-1 rounded-[4px] bg-tag-slate-bg px-1 text-tag-slate-fg"
                  >
                    <i aria-hidden="true" [class]="kind.icon + ' text-[12px] leading-none'"></i>
                    <span>{{ kind.label }}</span>
                  </span>
                }
              </span>
              <span class="inline-flex items-center gap-2">
                <span class="typography-small inline-flex items-center gap-1 text-text-body">
                  <i aria-hidden="true" class="pi pi-clock text-[12px] leading-none"></i>
                  <span>{{ record.capturedAt | date: 'HH:mm' }}</span>
                </span>
                <span
                  [class]="
                    'typography-small inline-flex h-[18px] items-center justify-center rounded-[4px] px-1 ' +
                    (statusTagClass(record.status) ?? '')
                  "
                  >{{ ' ' + (statusLabel(record.status) ?? '') + ' ' }}</span
                >
              </span>
            </div>
            <div class="flex items-center justify-between gap-[80px]">
              <button
                type="button"
                class="typography-small-bold inline-flex cursor-pointer items-center gap-1 border-none bg-transparent p-0 text-text-body focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-borders-focus"
                [attr.aria-expanded]="isExpanded(record) ? 'true' : 'false'"
                (click)="togglePayload(record)"
              >
                <span>Show payload</span>
                <i
                  aria-hidden="true"
                  class="text-[14px] leading-none pi"
                  [class.pi-angle-down]="isExpanded(record)"
                  [class.pi-angle-right]="!isExpanded(record)"
                ></i>
              </button>
              @if (failureReason(record.status); as reason) {
                <!-- Cut to one line while collapsed (whole in its tooltip), whole once expanded. -->
                <span
                  class="typography-small min-w-0 flex-1 text-right text-text-error"
                  [class.truncate]="!isExpanded(record)"
                  [class.wrap-anywhere]="isExpanded(record)"
                  [title]="reason"
                  >{{ reason }}</span
                >
              }
            </div>
            @if (isExpanded(record)) {
              <pre
                class="typography-small m-0 max-h-[200px] overflow-auto rounded-row bg-borders-dark p-3 font-mono text-text-body"
                >{{ formatPayload(record.payload) }}</pre
              >
            }
          </li>
        </ul>
      }
    </div>
  `,
})
export class ActivityComponent {
  readonly activity = inject(ActivityLogService);
  // Not spread: iterating a day's log element by element leaves garbage on every re-read.
  readonly records = computed(() => this.activity.records().slice().reverse());
  readonly expandedRecords = signal<ReadonlySet<number>>(new Set());
  readonly rowWindow = new RowWindow(this.records, (record) => record.id);
  private readonly list = viewChild<ElementRef<HTMLElement>>('list');

  protected readonly statusLabel = statusLabel;
  protected readonly statusTagClass = statusTagClass;
  protected readonly failureReason = failureReason;
  protected readonly formatPayload = formatPayload;

  constructor() {
    effect(() => this.rowWindow.attach(this.list()?.nativeElement));
  }

  kindTags(record: ActivityRecord): KindTag[] {
    return record.kinds.map(kindTag);
  }

  kindTag(kind: string): KindTag {
    return kindTag(kind);
  }

  togglePayload(record: ActivityRecord): void {
    this.expandedRecords.update((expanded) => {
      const next = new Set(expanded);
      if (next.has(record.id)) next.delete(record.id);
      else next.add(record.id);
      return next;
    });
  }

  isExpanded(record: ActivityRecord): boolean {
    return this.expandedRecords().has(record.id);
  }
}
