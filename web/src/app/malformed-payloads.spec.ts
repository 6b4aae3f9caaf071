import type { Type } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { provideRouter } from '@angular/router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeKorvel, flush } from '../testing/fake-korvel';
import { connection, monitor, network } from '../testing/records';
import { AuthService } from './auth.service';
import { unreadableErrorText } from './payloads/checks';
import { ActivityComponent } from './pages/activity/activity.component';
import { LastPresenceDetectionCardComponent } from './pages/dashboard/last-presence-detection-card.component';
import { MonitorCardComponent } from './pages/dashboard/monitor-card.component';
import { NetworkCardComponent } from './pages/dashboard/network-card.component';
import { PresenceDetectionsComponent } from './pages/presence-detections/presence-detections.component';

// One record of a list that does not fit its shape is left out and logged once; the rest is drawn.

const activity = (id: number, fields: Record<string, unknown> = {}) => ({
  id,
  capturedAt: `2026-03-01T10:0${id}:00Z`,
  kinds: ['NetworkChanged'],
  payload: {},
  status: { state: 'sent' },
  resolvedAt: null,
  ...fields,
});
const presence = (id: number, fields: Record<string, unknown> = {}) => ({
  id,
  capturedAt: '2026-03-01T10:00:00Z',
  detection: { type: 'office', office: { uuid: `o${id}`, name: `Office ${id}` } },
  ...fields,
});
const screen = (deviceId: string) => monitor({ deviceId, monitorName: `Screen ${deviceId}` });

interface Case {
  view: Type<unknown>;
  answers: Record<string, unknown>;
  /** Events the program sends after the first read. */
  events?: [string, unknown][];
  shows: string[];
  hides: string[];
  /** Each problem the page's log must hold exactly once. */
  logs: string[];
}

const cases: Record<string, Case> = {
  'a presence record with detection null': {
    view: PresenceDetectionsComponent,
    answers: { get_presence_detections: [presence(0), presence(1, { detection: null }), presence(2)] },
    shows: ['Office 0', 'Office 2'],
    hides: [],
    logs: ['get_presence_detections: detection 1: detection is null, not an object'],
  },
  'a newest presence record with detection null, on the card': {
    view: LastPresenceDetectionCardComponent,
    answers: { get_presence_detections: [presence(0), presence(1, { detection: null })] },
    shows: ['Office 0'],
    hides: ['No presence detection yet'],
    logs: ['detection 1: detection is null'],
  },
  'a check-in without its booking': {
    view: PresenceDetectionsComponent,
    answers: { get_presence_detections: [presence(0), presence(1, { detection: { type: 'checkIn', booking: 'b' } })] },
    shows: ['Office 0'],
    hides: ['Check in'],
    logs: ['detection 1: detection.booking is "b", not an object'],
  },
  'an activity record whose kinds is not a list': {
    view: ActivityComponent,
    answers: { get_activity_log: [activity(1), activity(2, { kinds: 'NetworkChanged' }), activity(3)] },
    shows: ['10:01', '10:03', 'Network'],
    hides: ['10:02'],
    logs: ['get_activity_log: record 2: kinds is "NetworkChanged", not a list of texts'],
  },
  'a capturedAt the date formatting cannot read': {
    view: ActivityComponent,
    answers: { get_activity_log: [activity(1, { capturedAt: 'yesterday' }), activity(2)] },
    shows: ['10:02', 'Sent'],
    hides: [],
    logs: ['record 1: capturedAt is "yesterday", not a time'],
  },
  'an activity status that is not an object, a failure without its reason, and an id twice': {
    view: ActivityComponent,
    answers: {
      get_activity_log: [activity(1, { status: 'sent' }), activity(2, { status: { state: 'failed', reason: 7 } }), activity(3), activity(3)],
    },
    shows: ['10:03'],
    hides: ['10:01', '10:02', 'Failed'],
    logs: ['record 1: status is "sent", not an object', 'get_activity_log: record 2: status.reason is a number, not a text', 'get_activity_log: record 3 comes twice'],
  },
  'an id twice, apart, after the ids stopped rising': {
    view: ActivityComponent,
    answers: { get_activity_log: [activity(1), activity(3), activity(2), activity(3, { status: { state: 'queued' } })] },
    shows: ['10:01', '10:02', '10:03', 'Sent'],
    hides: ['Queued'],
    logs: ['get_activity_log: record 3 comes twice'],
  },
  'an activity log that is not a list': {
    view: ActivityComponent,
    answers: { get_activity_log: { records: [] } },
    shows: ['No activity recorded yet.'],
    hides: [],
    logs: ['get_activity_log: the list is a object'],
  },
  'monitors-updated carrying a string': {
    view: MonitorCardComponent,
    answers: { get_monitor_info: [screen('a')] },
    events: [['monitors-updated', 'DELL U2720Q']],
    shows: ['Screen a'],
    hides: ['Unknown'],
    logs: ['monitors-updated: the list is "DELL U2720Q"'],
  },
  'a monitor that is null among good ones': {
    view: MonitorCardComponent,
    answers: { get_monitor_info: [screen('a'), null, { ...screen('c'), unrecognized: 'no' }] },
    shows: ['Screen a'],
    hides: ['Screen c', 'Unknown'],
    logs: ['get_monitor_info: monitor at 1: is null', 'get_monitor_info: monitor at 2: unrecognized is "no", not true or false'],
  },
  'an object as the monitors error': {
    view: MonitorCardComponent,
    answers: { get_monitor_info: [screen('a')] },
    events: [['monitors-error', { code: 5 }]],
    shows: [unreadableErrorText],
    hides: ['[object Object]'],
    logs: ['monitors-error: the error is a object, not a text'],
  },
  'a connection without its subnets, and network-updated carrying a string': {
    view: NetworkCardComponent,
    answers: { get_network_info: network([connection({}), { ...connection({ interfaceName: 'Wi-Fi' }), subnets: null }] as never) },
    events: [['network-updated', 'offline']],
    shows: ['192.168.0.1'],
    hides: ['Wi-Fi'],
    logs: ['get_network_info: connection at 1: subnets is null, not a list of texts', 'network-updated: the network state is "offline"'],
  },
  'a number as the network error': {
    view: NetworkCardComponent,
    answers: { get_network_info: network([connection({})]) },
    events: [['network-error', 404]],
    shows: [unreadableErrorText],
    hides: ['404'],
    logs: ['network-error: the error is a number, not a text'],
  },
};

describe('malformed payloads', () => {
  let fake: FakeKorvel;
  let logged: ReturnType<typeof vi.spyOn>;

  beforeEach(() => {
    fake = new FakeKorvel().install();
    TestBed.configureTestingModule({ providers: [provideRouter([{ path: '**', children: [] }])] });
    logged = vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    TestBed.resetTestingModule();
    fake.uninstall();
    logged.mockRestore();
  });

  const lines = () => logged.mock.calls.map((call: unknown[]) => call.join(' '));

  it.each(Object.entries(cases))('%s: the rest is drawn and the record logged once', async (_, c) => {
    for (const [cmd, answer] of Object.entries(c.answers)) fake.answers.set(cmd, answer);
    const fixture = TestBed.createComponent(c.view);
    await flush();
    await fixture.whenStable();
    for (const [event, payload] of c.events ?? []) fake.emit(event, payload);
    // The lists read again after their update event: the same problem is not logged twice.
    fake.emit('activity-log-updated', null);
    fake.emit('presence-detections-updated', null);
    for (const [event, payload] of c.events ?? []) fake.emit(event, payload);
    await flush();
    await fixture.whenStable();
    const text = ((fixture.nativeElement as HTMLElement).textContent ?? '').replace(/\s+/g, ' ');
    for (const shown of c.shows) expect(text).toContain(shown);
    for (const hidden of c.hides) expect(text).not.toContain(hidden);
    const log = lines();
    for (const line of log) expect(line.startsWith('Left out data from the program that does not fit: ')).toBe(true);
    for (const problem of c.logs) expect(log.join('; ').split(problem).length - 1, problem).toBe(1);
  });

  it.each([
    ['an object as the text of "auth-error"', () => fake.emit('auth-error', { message: 'denied' })],
    [
      'an object as the rejection of "start_oauth"',
      () => {
        fake.failures.set('start_oauth', { code: 'denied' });
        void TestBed.inject(AuthService).startOAuth('google');
      },
    ],
  ])('shows %s as the fixed text', async (_, act) => {
    fake.answers.set('is_authenticated', false);
    const auth = TestBed.inject(AuthService);
    await flush();
    act();
    await flush();
    expect(auth.authError()).toBe(unreadableErrorText);
    expect(lines()).toHaveLength(1);
  });
});
