import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeKorvel, flush } from '../testing/fake-korvel';
import type { PresenceDetectionRecord } from './payloads/types';
import { PresenceDetectionsService } from './presence-detections.service';

const office = (id: number, name: string): PresenceDetectionRecord => ({
  id,
  capturedAt: '2026-03-01T10:00:00Z',
  detection: { type: 'office', office: { uuid: `u${id}`, name } },
});

describe('PresenceDetectionsService', () => {
  let fake: FakeKorvel;

  beforeEach(() => {
    fake = new FakeKorvel().install();
  });
  afterEach(() => {
    TestBed.resetTestingModule();
    fake.uninstall();
  });

  it('reads first and subscribes only once the read settled, then reads once per event', async () => {
    const service = TestBed.inject(PresenceDetectionsService);
    expect(fake.sent()).toEqual(['get_presence_detections']);
    await flush();
    expect(fake.sent()).toEqual(['get_presence_detections']);

    fake.last('get_presence_detections').reply.reject('boom');
    await flush();
    expect(fake.sent()).toEqual(['get_presence_detections', 'listen presence-detections-updated']);
    expect(service.records()).toEqual([]);

    fake.emit('presence-detections-updated', { ignored: true });
    fake.emit('presence-detections-updated', null);
    expect(fake.count('get_presence_detections')).toBe(3);
    fake.pending('get_presence_detections')[2].reply.resolve([office(0, 'Berlin'), office(1, 'Hamburg')]);
    await flush();
    expect(service.records().map((r) => r.id)).toEqual([0, 1]);
    expect(service.latest()?.id).toBe(1);
  });

  it('keeps the list when a read fails', async () => {
    fake.answers.set('get_presence_detections', [office(0, 'Berlin')]);
    const service = TestBed.inject(PresenceDetectionsService);
    await flush();
    fake.answers.delete('get_presence_detections');
    fake.failures.set('get_presence_detections', 'Command get_presence_detections not found');
    await service.refresh();
    expect(service.records().map((r) => r.id)).toEqual([0]);
  });

  it('empties at once on clear, and a read still in flight fills it again', async () => {
    fake.answers.set('get_presence_detections', [office(0, 'Berlin')]);
    const service = TestBed.inject(PresenceDetectionsService);
    await flush();
    fake.answers.delete('get_presence_detections');
    const refreshing = service.refresh();
    service.clear();
    expect(service.records()).toEqual([]);
    expect(service.latest()).toBeNull();
    fake.last('get_presence_detections').reply.resolve([office(2, 'Munich')]);
    await refreshing;
    expect(service.records().map((r) => r.id)).toEqual([2]);
  });

  it('drops a late answer and makes no subscription when destroyed during the first read', async () => {
    const service = TestBed.inject(PresenceDetectionsService);
    service.ngOnDestroy();
    fake.last('get_presence_detections').reply.resolve([office(0, 'Berlin')]);
    await flush();
    expect(service.records()).toEqual([]);
    expect(fake.count('plugin:event|listen')).toBe(0);
  });

  it('ends a subscription that completes after teardown', async () => {
    fake.holdListens = true;
    fake.answers.set('get_presence_detections', []);
    const service = TestBed.inject(PresenceDetectionsService);
    await flush();
    const listen = fake.last('plugin:event|listen');
    service.ngOnDestroy();
    listen.reply.resolve(fake.acceptListen(listen.args));
    await flush();
    expect(fake.unregistered.map((u) => u.event)).toEqual(['presence-detections-updated']);
    expect(fake.count('plugin:event|unlisten')).toBe(1);
  });

  it('ends its subscription on teardown and reads no more', async () => {
    fake.answers.set('get_presence_detections', []);
    const service = TestBed.inject(PresenceDetectionsService);
    await flush();
    service.ngOnDestroy();
    await flush();
    expect(fake.listenerCount('presence-detections-updated')).toBe(0);
    await service.refresh();
    expect(fake.count('get_presence_detections')).toBe(1);
  });
});
