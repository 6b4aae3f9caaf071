import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeKorvel, flush } from '../testing/fake-korvel';
import { IpcBridgeService, failureText } from './ipc-bridge.service';

describe('IpcBridgeService inside the shell', () => {
  let fake: FakeKorvel;
  let korvel: IpcBridgeService;

  beforeEach(() => {
    fake = new FakeKorvel().install();
    korvel = TestBed.inject(IpcBridgeService);
  });
  afterEach(() => {
    TestBed.resetTestingModule();
    fake.uninstall();
  });

  it('forwards a call with its arguments, or an empty object, and no options', async () => {
    const network = { connected: false, connections: [], wifiIdentityDenied: false, error: null };
    fake.answers.set('get_network_info', network);
    await expect(korvel.invoke('get_network_info')).resolves.toEqual(network);
    void korvel.invoke('start_oauth', { provider: 'google' });
    expect(korvel.isKorvel).toBe(true);
    expect(fake.calls.map((c) => [c.cmd, c.args, c.options])).toEqual([
      ['get_network_info', {}, undefined],
      ['start_oauth', { provider: 'google' }, undefined],
    ]);
  });

  it('passes a rejection on unchanged', async () => {
    fake.failures.set('logout', 'Failed to delete refresh token: locked');
    await expect(korvel.invoke('logout')).rejects.toBe('Failed to delete refresh token: locked');
  });

  it('subscribes through the event plugin and hands the handler the bare payload', async () => {
    const seen: unknown[] = [];
    const unlisten = await korvel.listen('auth-error', (payload) => seen.push(payload));
    const listenCall = fake.last('plugin:event|listen');
    expect(fake.log[0]).toBe('transformCallback(once=false)');
    expect(listenCall.args).toEqual({ event: 'auth-error', target: { kind: 'Any' }, handler: expect.any(Number) });

    fake.emit('auth-error', 'Auth failed: denied');
    fake.emit('auth-completed', null);
    expect(seen).toEqual(['Auth failed: denied']);

    fake.log.length = 0;
    await unlisten();
    const eventId = await listenCall.reply.promise;
    expect(fake.log).toEqual([`unregisterListener auth-error ${eventId}`, 'invoke plugin:event|unlisten']);
    expect(fake.last('plugin:event|unlisten').args).toEqual({ event: 'auth-error', eventId });
    fake.emit('auth-error', 'late');
    expect(seen).toEqual(['Auth failed: denied']);
  });

  it.each([
    ['auth-completed', null],
    ['auth-state-changed', false],
  ])('delivers %s with its payload %s', async (event, payload) => {
    const handler = vi.fn();
    await korvel.listen(event, handler);
    fake.emit(event, payload);
    expect(handler).toHaveBeenCalledExactlyOnceWith(payload);
  });

  it('rejects listen when the subscription is refused', async () => {
    fake.holdListens = true;
    const subscription = korvel.listen('network-updated', () => {});
    fake.last('plugin:event|listen').reply.reject('Command plugin:event|listen not allowed by ACL');
    await expect(subscription).rejects.toBe('Command plugin:event|listen not allowed by ACL');
  });
});

describe('IpcBridgeService in the browser preview', () => {
  let korvel: IpcBridgeService;

  beforeEach(() => {
    korvel = TestBed.inject(IpcBridgeService);
  });
  afterEach(() => vi.useRealTimers());

  it('is not in the shell and stays so when the bridge appears later', async () => {
    expect(korvel.isKorvel).toBe(false);
    const fake = new FakeKorvel().install();
    try {
      await expect(korvel.invoke('is_authenticated')).resolves.toBe(true);
      expect(fake.calls).toEqual([]);
    } finally {
      fake.uninstall();
    }
  });

  it.each([
    ['is_authenticated', true],
    ['get_mdm_enrollment', { managed: false, enrolled: false, authMode: null }],
    ['start_oauth', undefined],
    ['logout', undefined],
    ['open_logs', undefined],
  ])('answers %s with %j', async (cmd, answer) => {
    await expect(korvel.invoke(cmd, { provider: 'anything' })).resolves.toEqual(answer);
  });

  it.each(['get_session_user', 'retry_activation', 'get_presence_detections', 'plugin:app|version'])(
    'rejects %s with an error naming it',
    async (cmd) => {
      const failure = await korvel.invoke(cmd).catch((e: unknown) => e);
      expect(failure).toBeInstanceOf(Error);
      expect(failureText(failure)).toBe(`Korvel runtime not available (cmd: ${cmd})`);
    },
  );

  it('gives the canned monitors and networks', async () => {
    const monitors = await korvel.invoke('get_monitor_info');
    expect(monitors.map((m) => [m.deviceId, m.unrecognized])).toEqual([
      ['MFG32C3Q-0', false],
      ['LG-UltraFine-1', false],
      ['Unknown-2', true],
    ]);
    const network = await korvel.invoke('get_network_info');
    expect(network.error).toBe('Could not resolve gateway hardware address for en0');
    expect(network.connections.map((c) => [c.interfaceName, c.isDefault, c.publicIp])).toEqual([
      ['en0', true, '203.0.113.42'],
      ['utun0', false, null],
    ]);
  });

  it('dates the canned activity records at each call, newest first', async () => {
    vi.useFakeTimers({ now: new Date('2026-03-01T10:00:00.000Z') });
    const first = await korvel.invoke('get_activity_log');
    vi.advanceTimersByTime(5000);
    const second = await korvel.invoke('get_activity_log');
    expect(first.map((r) => [r.id, r.capturedAt, r.status.state, r.resolvedAt])).toEqual([
      [4, '2026-03-01T10:00:00.000Z', 'sent', '2026-03-01T10:00:00.000Z'],
      [3, '2026-03-01T09:59:00.000Z', 'sent', '2026-03-01T09:59:05.000Z'],
      [2, '2026-03-01T09:57:00.000Z', 'queued', null],
      [1, '2026-03-01T09:50:00.000Z', 'failed', '2026-03-01T09:50:05.000Z'],
    ]);
    expect(first[3].status).toEqual({ state: 'failed', reason: 'network unreachable' });
    expect(Date.parse(second[0].capturedAt) - Date.parse(first[0].capturedAt)).toBe(5000);
  });

  it('accepts listeners with an unlisten that does nothing, any number of times', async () => {
    const handler = vi.fn();
    const unlisten = await korvel.listen('network-updated', handler);
    await unlisten();
    await unlisten();
    await flush();
    expect(handler).not.toHaveBeenCalled();
  });
});
