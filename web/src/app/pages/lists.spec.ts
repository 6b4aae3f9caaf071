import { ComponentFixture, TestBed } from '@angular/core/testing';
import { provideRouter } from '@angular/router';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { FakeKorvel, flush } from '../../testing/fake-korvel';
import { ActivityLogService } from '../activity-log.service';
import type { ActivityRecord, PresenceDetectionRecord } from '../payloads/types';
import { PresenceDetectionsService } from '../presence-detections.service';
import { ActivityComponent, formatPayload, kindTag, statusLabel, statusTagClass } from './activity/activity.component';
import { LastPresenceDetectionCardComponent } from './dashboard/last-presence-detection-card.component';
import { PresenceDetectionsComponent } from './presence-detections/presence-detections.component';

// Times are shown in the computer's zone; pin one that has a day boundary an hour from UTC.
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const savedZone = env['TZ'];
beforeAll(() => {
  env['TZ'] = 'Europe/Berlin';
});
afterAll(() => {
  env['TZ'] = savedZone;
});

const checkIn = (id: number, capturedAt: string, names: Partial<Record<'office' | 'floor' | 'zone' | 'desk', string>> = {}): PresenceDetectionRecord => ({
  id,
  capturedAt,
  detection: {
    type: 'checkIn',
    booking: {
      id: `b${id}`,
      uuid: `u${id}`,
      startTime: '2026-03-01T08:00:00Z',
      endTime: '2026-03-01T17:00:00Z',
      officeName: names.office ?? 'Berlin HQ',
      floorName: names.floor ?? 'Floor 3',
      zoneName: names.zone ?? 'North',
      deskName: names.desk ?? 'Desk 12',
      checkedIn: true,
    },
  },
});
const office = (id: number, capturedAt: string, name = 'Hamburg'): PresenceDetectionRecord => ({
  id,
  capturedAt,
  detection: { type: 'office', office: { uuid: `o${id}`, name } },
});
const other = (id: number): PresenceDetectionRecord =>
  ({ id, capturedAt: '2026-03-01T10:00:00Z', detection: { type: 'vacation' } }) as unknown as PresenceDetectionRecord;

let fake: FakeKorvel;
beforeEach(() => {
  fake = new FakeKorvel().install();
  TestBed.configureTestingModule({ providers: [provideRouter([])] });
});
afterEach(() => {
  TestBed.resetTestingModule();
  fake.uninstall();
});

async function render<T>(type: new () => T): Promise<ComponentFixture<T>> {
  const fixture = TestBed.createComponent(type as never) as ComponentFixture<T>;
  await flush();
  await fixture.whenStable();
  return fixture;
}

function entries(fixture: ComponentFixture<unknown>) {
  return [...(fixture.nativeElement as HTMLElement).querySelectorAll('.rounded-row')].map((row) =>
    [...row.querySelectorAll('span')].filter((s) => s.children.length === 0).map((s) => s.textContent!.trim()),
  );
}

describe('presence views', () => {
  async function withRecords(records: PresenceDetectionRecord[]) {
    fake.answers.set('get_presence_detections', records);
    TestBed.inject(PresenceDetectionsService);
    await flush();
  }

  it('lists newest first with times of day only, across midnight', async () => {
    await withRecords([
      checkIn(0, '2026-03-01T22:50:00.123456789Z'),
      office(1, '2026-03-01T23:10:00Z'),
    ]);
    const fixture = await render(PresenceDetectionsComponent);
    expect(entries(fixture)).toEqual([
      ['Hamburg', '00:10'],
      ['Check in', '23:50', 'Berlin HQ', 'Floor 3', 'North', 'Desk 12'],
    ]);
  });

  it('shows the newest detection on the card, with the link beside the heading', async () => {
    await withRecords([office(0, '2026-03-01T08:05:00Z'), checkIn(1, '2026-03-01T16:45:00Z')]);
    const fixture = await render(LastPresenceDetectionCardComponent);
    expect(entries(fixture)).toEqual([['Check in', '17:45', 'Berlin HQ', 'Floor 3', 'North', 'Desk 12']]);
    expect((fixture.nativeElement as HTMLElement).querySelector('a')!.getAttribute('href')).toBe('/presence-detections');
  });

  it('keeps long names whole in the tooltips of truncated tags', async () => {
    const long = 'Research and Development Campus, Building C, West Wing';
    await withRecords([checkIn(0, '2026-03-01T10:00:00Z', { office: long, desk: 'Hot desk 117 near the window' })]);
    const fixture = await render(LastPresenceDetectionCardComponent);
    const names = [...(fixture.nativeElement as HTMLElement).querySelectorAll<HTMLElement>('span.truncate')];
    expect(names.map((n) => n.title)).toEqual([long, 'Floor 3', 'North', 'Hot desk 117 near the window']);
    expect(names[0].parentElement!.parentElement!.classList).toContain('overflow-hidden');
  });

  it.each([
    ['empty', [], 'No presence detection yet', [], 'No presence detection yet'],
    ['only unknown types', [other(0)], null, [], null],
    ['an unknown newest type', [office(0, '2026-03-01T10:00:00Z'), other(1)], null, [['Hamburg', '11:00']], null],
  ])('with %s shows the right texts', async (_, records, cardText, historyEntries, historyText) => {
    await withRecords(records as PresenceDetectionRecord[]);
    const card = await render(LastPresenceDetectionCardComponent);
    const history = await render(PresenceDetectionsComponent);
    const paragraph = (f: ComponentFixture<unknown>) => (f.nativeElement as HTMLElement).querySelector('p')?.textContent ?? null;
    expect(paragraph(card)).toBe(cardText);
    expect(entries(card)).toEqual([]);
    expect(paragraph(history)).toBe(historyText);
    expect(entries(history)).toEqual(historyEntries);
    expect((history.nativeElement as HTMLElement).querySelector('h1')!.textContent).toBe('Presence detection history');
  });

  it('empties both views at once when the session ends', async () => {
    await withRecords([office(0, '2026-03-01T10:00:00Z')]);
    const card = await render(LastPresenceDetectionCardComponent);
    const history = await render(PresenceDetectionsComponent);
    TestBed.inject(PresenceDetectionsService).clear();
    await card.whenStable();
    await history.whenStable();
    expect([entries(card), entries(history)]).toEqual([[], []]);
  });
});

const record = (id: number, fields: Partial<ActivityRecord> = {}): ActivityRecord => ({
  id,
  capturedAt: '2026-03-01T10:00:00Z',
  kinds: ['NetworkChanged', 'MonitorChanged'],
  payload: { capturedAt: '2026-03-01T10:00:00Z', monitors: [], networks: [{ default: true, ssids: ['x'] }] },
  status: { state: 'sent' },
  resolvedAt: '2026-03-01T10:00:01Z',
  ...fields,
});

describe('activity texts', () => {
  it.each([
    ['MonitorChanged', 'pi pi-desktop', 'Monitor'],
    ['NetworkChanged', 'pi pi-wifi', 'Network'],
    ['PowerChanged', 'pi pi-circle', 'PowerChanged'],
  ])('tags %s with %s "%s"', (kind, icon, label) => expect(kindTag(kind)).toEqual({ icon, label }));

  it.each([
    [{ state: 'queued' }, 'Queued', 'bg-tag-warning-bg text-tag-warning-fg'],
    [{ state: 'sent' }, 'Sent', 'bg-tag-success-bg text-tag-success-fg'],
    [{ state: 'failed', reason: 'Unauthorized' }, 'Failed', 'bg-tag-error-bg text-tag-error-fg'],
    [{ state: 'retrying' }, undefined, undefined],
  ])('labels %j as %s', (status, label, classes) => {
    expect(statusLabel(status as ActivityRecord['status'])).toBe(label);
    expect(statusTagClass(status as ActivityRecord['status'])).toBe(classes);
  });

  it('indents the payload by two spaces and keeps its key order', () => {
    expect(formatPayload({ capturedAt: 'T', monitors: [], networks: [{ default: true }] })).toBe(
      '{\n  "capturedAt": "T",\n  "monitors": [],\n  "networks": [\n    {\n      "default": true\n    }\n  ]\n}',
    );
  });
});

describe('activity page', () => {
  const rows = (fixture: ComponentFixture<unknown>) =>
    [...(fixture.nativeElement as HTMLElement).querySelectorAll('li')].map((li) => ({
      tags: [...li.querySelectorAll('.bg-tag-slate-bg')].map((t) => t.textContent!.trim()),
      time: li.querySelector('.pi-clock + span')!.textContent,
      status: li.querySelector('.h-\\[18px\\]')!.textContent,
      reason: li.querySelector('.text-text-error')?.textContent ?? null,
      payload: li.querySelector('pre')?.textContent ?? null,
    }));

  it('shows the empty text until the first answer, then the records newest first', async () => {
    const fixture = await render(ActivityComponent);
    expect((fixture.nativeElement as HTMLElement).querySelector('p')!.textContent).toBe('No activity recorded yet.');
    fake.last('get_activity_log').reply.resolve([
      record(1, { capturedAt: '2026-03-01T22:55:00Z', status: { state: 'failed', reason: 'Backend returned 503 Service Unavailable' } }),
      record(2, { capturedAt: '2026-03-01T23:05:00Z', kinds: ['MonitorChanged'], status: { state: 'queued' } }),
      record(3, { status: { state: 'failed', reason: '' } }),
    ]);
    await flush();
    await fixture.whenStable();
    expect(rows(fixture)).toEqual([
      { tags: ['Network', 'Monitor'], time: '11:00', status: ' Failed ', reason: null, payload: null },
      { tags: ['Monitor'], time: '00:05', status: ' Queued ', reason: null, payload: null },
      { tags: ['Network', 'Monitor'], time: '23:55', status: ' Failed ', reason: 'Backend returned 503 Service Unavailable', payload: null },
    ]);
  });

  it('expands records independently and collapses them on the next visit', async () => {
    fake.answers.set('get_activity_log', [record(1), record(2)]);
    const first = await render(ActivityComponent);
    const toggles = () => [...(first.nativeElement as HTMLElement).querySelectorAll<HTMLButtonElement>('li button')];
    toggles()[0].click();
    toggles()[1].click();
    await first.whenStable();
    expect(toggles().map((t) => t.getAttribute('aria-expanded'))).toEqual(['true', 'true']);
    expect(rows(first)[0].payload).toBe(formatPayload(record(2).payload));
    toggles()[0].click();
    await first.whenStable();
    expect(toggles().map((t) => [t.getAttribute('aria-expanded'), t.querySelector('i')!.classList.contains('pi-angle-right')])).toEqual([
      ['false', true],
      ['true', false],
    ]);
    first.destroy();
    const again = await render(ActivityComponent);
    expect(rows(again).map((r) => r.payload)).toEqual([null, null]);
    expect(fake.count('get_activity_log')).toBe(1);
  });

  it('draws a bounded window of a day-long log, newest first', async () => {
    fake.answers.set('get_activity_log', Array.from({ length: 8640 }, (_, id) => record(id)));
    const fixture = await render(ActivityComponent);
    const items = [...(fixture.nativeElement as HTMLElement).querySelectorAll('li')];
    expect(items.length).toBeGreaterThan(5);
    expect(items.length).toBeLessThan(60);
    expect([items[0].getAttribute('aria-posinset'), items[0].getAttribute('aria-setsize')]).toEqual(['1', '8640']);
    const list = (fixture.nativeElement as HTMLElement).querySelector('ul')!;
    expect(parseFloat(list.style.paddingBottom)).toBeGreaterThan(8000 * 80);
  });

  it('hands the elements of rows leaving the window to rows entering it, but never a focused row', async () => {
    fake.answers.set('get_activity_log', Array.from({ length: 8640 }, (_, id) => record(id, { status: id % 2 ? { state: 'sent' } : { state: 'queued' } })));
    const fixture = await render(ActivityComponent);
    const host = fixture.nativeElement as HTMLElement;
    const items = () => [...host.querySelectorAll('li')];
    const scrollTo = async (y: number) => {
      Object.defineProperty(window, 'scrollY', { value: y, configurable: true });
      window.dispatchEvent(new Event('scroll'));
      await fixture.whenStable();
    };
    const before = items();
    host.querySelector<HTMLButtonElement>('li button')!.click();
    await fixture.whenStable();
    const focused = before[2];
    focused.querySelector('button')!.focus();
    try {
      await scrollTo(400_000);
      const after = items();
      expect(Number(after[0].getAttribute('aria-posinset'))).toBeGreaterThan(4000);
      expect(after.every((li) => before.includes(li))).toBe(true);
      expect(focused.isConnected).toBe(false);
      // Each row shows its own entry: no payload or status of the entry it showed before.
      expect(host.querySelectorAll('pre').length).toBe(0);
      expect(after.map((li) => [li.getAttribute('aria-posinset'), li.querySelector('.h-\\[18px\\]')!.textContent])).toEqual(
        after.map((li) => {
          const id = 8640 - Number(li.getAttribute('aria-posinset'));
          return [li.getAttribute('aria-posinset'), id % 2 ? ' Sent ' : ' Queued '];
        }),
      );
      await scrollTo(0);
      expect(items()[0].getAttribute('aria-posinset')).toBe('1');
      expect(items()[0].querySelector('pre')).not.toBeNull();
    } finally {
      Object.defineProperty(window, 'scrollY', { value: 0, configurable: true });
    }
  });

  it('keeps a long failure reason whole in its tooltip, and wraps it once expanded', async () => {
    const reason = 'Backend returned 503 Service Unavailable while the gateway fd00:1234:5678:9abc::1 was unreachable';
    fake.answers.set('get_activity_log', [record(1, { status: { state: 'failed', reason } })]);
    const fixture = await render(ActivityComponent);
    const span = () => (fixture.nativeElement as HTMLElement).querySelector<HTMLElement>('.text-text-error')!;
    expect([span().title, span().classList.contains('truncate')]).toEqual([reason, true]);
    (fixture.nativeElement as HTMLElement).querySelector<HTMLButtonElement>('li button')!.click();
    await fixture.whenStable();
    expect([span().textContent, span().classList.contains('truncate'), span().classList.contains('wrap-anywhere')]).toEqual([
      reason,
      false,
      true,
    ]);
  });

  it('keeps an expanded row expanded when the program rewrites it', async () => {
    fake.answers.set('get_activity_log', [record(7, { status: { state: 'queued' } })]);
    const fixture = await render(ActivityComponent);
    (fixture.nativeElement as HTMLElement).querySelector<HTMLButtonElement>('li button')!.click();
    fake.answers.set('get_activity_log', [record(7, { kinds: ['MonitorChanged'], payload: { monitors: [1] } })]);
    fake.emit('activity-log-updated', null);
    await flush();
    await fixture.whenStable();
    expect(rows(fixture)).toEqual([
      { tags: ['Monitor'], time: '11:00', status: ' Sent ', reason: null, payload: '{\n  "monitors": [\n    1\n  ]\n}' },
    ]);
  });
});

describe('ActivityLogService', () => {
  it('reads, subscribes, reads once per event and lets the last answer win', async () => {
    const service = TestBed.inject(ActivityLogService);
    expect(fake.sent()).toEqual(['get_activity_log']);
    fake.last('get_activity_log').reply.resolve([record(1)]);
    await flush();
    expect(fake.sent()).toEqual(['get_activity_log', 'listen activity-log-updated']);
    fake.emit('activity-log-updated', null);
    fake.emit('activity-log-updated', 'ignored');
    const [, older, newer] = fake.pending('get_activity_log');
    newer.reply.resolve([record(3)]);
    await flush();
    older.reply.resolve([record(2)]);
    await flush();
    expect(service.records().map((r) => r.id)).toEqual([2]);
    fake.emit('activity-log-updated', null);
    fake.last('get_activity_log').reply.reject('boom');
    await flush();
    expect(service.records().map((r) => r.id)).toEqual([2]);
  });

  it('leaves no subscription behind when torn down during the first read or the subscription', async () => {
    const first = TestBed.inject(ActivityLogService);
    first.ngOnDestroy();
    fake.last('get_activity_log').reply.resolve([record(1)]);
    await flush();
    expect([first.records(), fake.count('plugin:event|listen')]).toEqual([[], 0]);

    TestBed.resetTestingModule();
    fake.holdListens = true;
    fake.answers.set('get_activity_log', []);
    const second = TestBed.inject(ActivityLogService);
    await flush();
    const pending = fake.last('plugin:event|listen');
    second.ngOnDestroy();
    pending.reply.resolve(fake.acceptListen(pending.args));
    await flush();
    expect(fake.listenerCount('activity-log-updated')).toBe(0);
  });
});
