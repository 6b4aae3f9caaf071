import { Injectable } from '@angular/core';
import type { ActivityRecord } from './payloads/types';
import { ProgramListService } from './program-list.service';

/** The page's copy of the program's activity log, oldest first. */
@Injectable({ providedIn: 'root' })
export class ActivityLogService extends ProgramListService<ActivityRecord> {
  constructor() {
    super('get_activity_log', 'activity-log-updated');
  }
}
