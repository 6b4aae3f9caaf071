import { Component, type Type, signal } from '@angular/core';
import { ComponentFixture, TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeKorvel, flush } from '../../../testing/fake-korvel';
import { connection, monitor, network } from '../../../testing/records';
import type { MonitorInfo, NetworkConnection, NetworkInfo } from '../../payloads/types';
import { CopyButtonComponent } from '../../shared/copy-button.component';
import { MonitorCardComponent, monitorDetail, monitorLabel } from './monitor-card.component';
import { NetworkCardComponent, connectionRows, kindLabel } from './network-card.component';

describe('monitor texts', () => {
  it.each([
    [{}, 'DELL U2720Q'],
    [{ monitorName: '' }, 'Generic PnP Monitor'],
    [{ monitorName: '', deviceString: '' }, 'Unknown'],
  ])('labels %j as %s', (fields, label) => expect(monitorLabel(monitor(fields))).toBe(label));

  it.each([
    [{}, 'Dell (DEL) · CN0XYZ'],
    [{ serialNumber: '' }, 'Dell (DEL)'],
    [{ manufacturer: '' }, 'CN0XYZ'],
    [{ manufacturer: '', serialNumber: '' }, ''],
  ])('details %j as %s', (fields, detail) => expect(monitorDetail(monitor(fields))).toBe(detail));
});

describe('network rows', () => {
  const rows = (fields: Partial<NetworkConnection>) =>
    connectionRows(connection(fields)).map((r) => [r.label, r.value, r.copyable !== false]);

  it.each([
    [
      'an ethernet connection',
      {},
      [
        ['Interface', 'Ethernet 2', true],
        ['Gateway', '192.168.0.1', true],
        ['Gateway - MAC', 'aa:bb:cc:dd:ee:ff', true],
        ['Subnet', '192.168.0.0/24', true],
      ],
    ],
    [
      'no gateway, an unresolved MAC, no subnets',
      { gatewayIp: null, gatewayMac: null, subnets: [] },
      [
        ['Interface', 'Ethernet 2', true],
        ['Gateway - MAC', 'Resolving…', false],
      ],
    ],
    [
      'several subnets and an SSID on ethernet',
      { subnets: ['10.0.0.0/8', '172.16.0.0/12'], ssid: 'Office' },
      [
        ['Interface', 'Ethernet 2', true],
        ['Gateway', '192.168.0.1', true],
        ['Gateway - MAC', 'aa:bb:cc:dd:ee:ff', true],
        ['Subnet', '10.0.0.0/8, 172.16.0.0/12', true],
      ],
    ],
    [
      'Wi-Fi without BSSID, with a public address',
      { interfaceKind: 'wifi', ssid: 'Office', bssid: '', gatewayIp: '', publicIp: '203.0.113.9' },
      [
        ['Interface', 'Ethernet 2', true],
        ['Gateway - MAC', 'aa:bb:cc:dd:ee:ff', true],
        ['Subnet', '192.168.0.0/24', true],
        ['Wi-Fi - SSID', 'Office', true],
        ['Public IP', '203.0.113.9', true],
      ],
    ],
  ])('lists %s', (_, fields, expected) => expect(rows(fields)).toEqual(expected));

  it('marks the gateway and access point rows with the router picture', () => {
    const icons = connectionRows(connection({ interfaceKind: 'wifi', ssid: 's', bssid: 'b' })).map((r) =>
      r.icon.kind === 'prime' ? r.icon.name : r.icon.src,
    );
    expect(icons).toEqual([
      'pi pi-wifi',
      '/assets/icons/router.svg',
      'pi pi-microchip',
      'pi pi-sitemap',
      'pi pi-wifi',
      '/assets/icons/router.svg',
    ]);
  });

  it.each([
    ['wifi', 'Wi-Fi'],
    ['ethernet', 'Ethernet'],
    ['tunnel', 'Tunnel'],
    ['other', 'other'],
    ['bluetooth', 'bluetooth'],
  ])('names the kind %s %s', (kind, label) => expect(kindLabel(kind)).toBe(label));
});

describe('cards', () => {
  let fake: FakeKorvel;

  beforeEach(() => {
    fake = new FakeKorvel().install();
  });
  afterEach(() => {
    TestBed.resetTestingModule();
    fake.uninstall();
  });

  async function render<T>(type: Type<T>): Promise<ComponentFixture<T>> {
    const fixture = TestBed.createComponent(type);
    await flush();
    await fixture.whenStable();
    return fixture;
  }
  const text = (fixture: ComponentFixture<unknown>) =>
    [...(fixture.nativeElement as HTMLElement).querySelectorAll('section > p, section > div > div > div > span')].map(
      (e) => e.textContent!.trim(),
    );
  const copyLabels = (fixture: ComponentFixture<unknown>) =>
    [...(fixture.nativeElement as HTMLElement).querySelectorAll('pv-copy-button button')].map((b) =>
      b.getAttribute('aria-label'),
    );

  describe('monitor card', () => {
    it('shows "No monitors detected" before the answer and for an empty list', async () => {
      const fixture = await render(MonitorCardComponent);
      expect(text(fixture)).toEqual(['No monitors detected']);
      fake.last('get_monitor_info').reply.resolve([]);
      await flush();
      await fixture.whenStable();
      expect(text(fixture)).toEqual(['No monitors detected']);
    });

    it('shows rows, inactive and without copy buttons for an unrecognised monitor', async () => {
      fake.answers.set('get_monitor_info', [
        monitor({}),
        monitor({ deviceId: 'id-2', serialNumber: '', monitorName: '', deviceString: '' }),
        monitor({ deviceId: 'id-3', unrecognized: true, productCode: '' }),
      ]);
      const fixture = await render(MonitorCardComponent);
      expect(text(fixture)).toEqual(['DELL U2720Q', 'Dell (DEL) · CN0XYZ', 'Unknown', 'Dell (DEL)', 'DELL U2720Q', 'Dell (DEL) · CN0XYZ']);
      expect(copyLabels(fixture)).toEqual(['Copy monitor name', 'Copy serial number', 'Copy monitor name']);
      const label = (fixture.nativeElement as HTMLElement).querySelectorAll('.w-36')[2] as HTMLElement;
      expect(label.classList).toContain('text-text-inactive');
      expect(label.title).toBe(
        'No product code or serial number could be read from this display. It is hidden from the backend activity payload.',
      );
    });

    it('shows a failed read, then follows updates and errors', async () => {
      fake.failures.set('get_monitor_info', 'Not initialized');
      const fixture = await render(MonitorCardComponent);
      expect(text(fixture)).toEqual(['Not initialized']);
      fake.emit('monitors-updated', [monitor({})]);
      await fixture.whenStable();
      expect(text(fixture)).toEqual(['DELL U2720Q', 'Dell (DEL) · CN0XYZ']);
      fake.emit('monitors-error', 'enumeration failed');
      await fixture.whenStable();
      expect(text(fixture)).toEqual(['enumeration failed']);
      fake.emit('monitors-error', '');
      await fixture.whenStable();
      expect(text(fixture)).toEqual(['No monitors detected']);
    });
  });

  describe('network card', () => {
    it('shows "Loading…" until the answer, then "No network connection" without hint or error', async () => {
      const fixture = await render(NetworkCardComponent);
      expect(text(fixture)).toEqual(['Loading…']);
      fake.last('get_network_info').reply.resolve(network([], { wifiIdentityDenied: true, error: 'partial' }));
      await flush();
      await fixture.whenStable();
      expect(text(fixture)).toEqual(['No network connection']);
    });

    it('shows tags, rows, the Wi-Fi hint and the partial error', async () => {
      fake.answers.set(
        'get_network_info',
        network([connection({ isVpn: true, gatewayMac: null })], {
          wifiIdentityDenied: true,
          error: 'Could not resolve gateway hardware address for 192.168.0.1',
        }),
      );
      const fixture = await render(NetworkCardComponent);
      const element = fixture.nativeElement as HTMLElement;
      expect([...element.querySelectorAll('.rounded-row > div:first-child > span')].map((t) => [t.textContent!.trim(), (t as HTMLElement).title])).toEqual([
        ['Ethernet', ''],
        ['Default', 'Default route'],
        ['VPN', 'VPN tunnel'],
      ]);
      expect(copyLabels(fixture)).toEqual(['Copy Interface', 'Copy Gateway', 'Copy Subnet']);
      expect([...element.querySelectorAll('section > p')].map((p) => p.textContent!.trim())).toEqual([
        'Wi-Fi name requires Location access — enable in System Settings > Privacy & Security > Location Services.',
        'Could not resolve gateway hardware address for 192.168.0.1',
      ]);
      const mask = element.querySelector<HTMLElement>('span[role="img"]')!;
      expect(mask.style.getPropertyValue('mask') || mask.getAttribute('style')).toContain('/assets/icons/router.svg');
    });

    it('replaces an error with the next snapshot and a snapshot with the next error', async () => {
      fake.failures.set('get_network_info', 'Not initialized');
      const fixture = await render(NetworkCardComponent);
      expect(text(fixture)).toEqual(['Not initialized']);
      fake.emit('network-updated', network([]));
      await fixture.whenStable();
      expect(text(fixture)).toEqual(['No network connection']);
      fake.emit('network-error', '');
      await fixture.whenStable();
      expect(text(fixture)).toEqual(['Loading…']);
    });

    it('shows two connections that share a name', async () => {
      fake.answers.set('get_network_info', network([connection({}), connection({ isDefault: false, gatewayIp: '10.0.0.1' })]));
      const fixture = await render(NetworkCardComponent);
      expect((fixture.nativeElement as HTMLElement).querySelectorAll('.rounded-row')).toHaveLength(2);
    });
  });

  describe.each([
    ['monitor card', MonitorCardComponent, 'get_monitor_info', ['monitors-updated', 'monitors-error']],
    ['network card', NetworkCardComponent, 'get_network_info', ['network-updated', 'network-error']],
  ] as const)('%s teardown', (_, type, command, events) => {
    const live = () => events.map((e) => fake.listenerCount(e));

    it('makes no subscription when destroyed during the first read', async () => {
      const fixture = await render(type as Type<unknown>);
      fixture.destroy();
      fake.last(command).reply.resolve(command === 'get_monitor_info' ? [] : network([]));
      await flush();
      expect(fake.count('plugin:event|listen')).toBe(0);
    });

    it('ends a subscription that completes after the card was destroyed', async () => {
      fake.holdListens = true;
      fake.answers.set(command, command === 'get_monitor_info' ? [] : network([]));
      const fixture = await render(type as Type<unknown>);
      const pending = fake.last('plugin:event|listen');
      fixture.destroy();
      pending.reply.resolve(fake.acceptListen(pending.args));
      await flush();
      expect(live()).toEqual([0, 0]);
      expect(fake.count('plugin:event|listen')).toBe(1);
    });

    it('ends both subscriptions, newest first, when destroyed', async () => {
      fake.answers.set(command, command === 'get_monitor_info' ? [] : network([]));
      const fixture = await render(type as Type<unknown>);
      expect(live()).toEqual([1, 1]);
      fixture.destroy();
      expect(fake.unregistered.map((u) => u.event)).toEqual([events[1], events[0]]);
      expect(live()).toEqual([0, 0]);
    });
  });
});

@Component({
  imports: [CopyButtonComponent],
  template: `<div (click)="parentClicks.set(parentClicks() + 1)"><pv-copy-button label="serial number" [value]="value()" /></div>`,
})
class CopyHost {
  readonly value = signal('CN0XYZ');
  readonly parentClicks = signal(0);
}

describe('CopyButtonComponent', () => {
  let writes: string[];
  let failNext: boolean;

  beforeEach(() => {
    vi.useFakeTimers();
    writes = [];
    failNext = false;
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: {
        writeText: (text: string) => {
          if (failNext) return Promise.reject(new DOMException('Document is not focused.', 'NotAllowedError'));
          writes.push(text);
          return Promise.resolve();
        },
      },
    });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    TestBed.resetTestingModule();
  });

  async function click(fixture: ComponentFixture<CopyHost>) {
    (fixture.nativeElement as HTMLElement).querySelector('button')!.click();
    await vi.advanceTimersByTimeAsync(0);
    fixture.detectChanges();
  }
  const state = (fixture: ComponentFixture<CopyHost>) => {
    const button = (fixture.nativeElement as HTMLElement).querySelector('button')!;
    return [button.getAttribute('aria-label'), button.title, button.querySelector('i')!.className.includes('pi-check')];
  };

  it('copies, shows the feedback for 1500 ms after the last copy and stops the click there', async () => {
    const fixture = TestBed.createComponent(CopyHost);
    fixture.detectChanges();
    expect(state(fixture)).toEqual(['Copy serial number', 'Copy serial number', false]);
    await click(fixture);
    expect(writes).toEqual(['CN0XYZ']);
    expect(state(fixture)).toEqual(['Copied', 'Copied', true]);
    await vi.advanceTimersByTimeAsync(1000);
    await click(fixture);
    await vi.advanceTimersByTimeAsync(1000);
    fixture.detectChanges();
    expect(state(fixture)[0]).toBe('Copied');
    await vi.advanceTimersByTimeAsync(500);
    fixture.detectChanges();
    expect(state(fixture)).toEqual(['Copy serial number', 'Copy serial number', false]);
    expect(fixture.componentInstance.parentClicks()).toBe(0);
  });

  it('logs a refused write and shows no feedback', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const fixture = TestBed.createComponent(CopyHost);
    fixture.detectChanges();
    failNext = true;
    await click(fixture);
    expect(errors).toHaveBeenCalledWith('Clipboard write failed', expect.any(DOMException));
    expect(state(fixture)[0]).toBe('Copy serial number');
  });

  it('cancels its timer when destroyed', async () => {
    const fixture = TestBed.createComponent(CopyHost);
    fixture.detectChanges();
    const idle = vi.getTimerCount();
    await click(fixture);
    expect(vi.getTimerCount()).toBe(idle + 1);
    fixture.destroy();
    expect(vi.getTimerCount()).toBe(idle);
  });
});
