import { Injectable, computed } from '@angular/core';
import type { PresenceDetectionRecord } from './payloads/types';
import { ProgramListService } from './program-list.service';

/** The page's copy of the program's presence-detection list, oldest first. */
@Injectable({ providedIn: 'root' })
export class PresenceDetectionsService extends ProgramListService<PresenceDetectionRecord> {
  readonly latest = computed(() => {
    const records = this.recordsSignal();
    return records.length > 0 ? records[records.length - 1] : null;
  });

  constructor() {
    super('get_presence_detections', 'presence-detections-updated');
  }

  clear(): void {
    this.recordsSignal.set([]);
  }
}
