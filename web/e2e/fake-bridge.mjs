// A stand-in for the program's page bridge, for the browser checks and the bench: it answers the
// page's commands from an in-page table (signed in, a log of `entries` uploads of 2 connections
// and 3 monitors each, one every 10 s) and lets the caller emit events through
// `window.__fakeBridge`. Like the program, it hands each answer over as fresh JSON, and a
// command listed in `failures` rejects with its bare text.

/** The activity log the program would answer with, oldest first. */
export function activityLog(entries, start = Date.parse('2026-03-02T00:00:00Z') - entries * 10_000) {
  const records = [];
  for (let i = 0; i < entries; i++) {
    const capturedAt = new Date(start + i * 10_000).toISOString();
    const status = i % 97 === 5 ? { state: 'failed', reason: 'Backend returned 503 Service Unavailable' } : { state: 'sent' };
    records.push({
      id: i,
      capturedAt,
      kinds: ['NetworkChanged', 'MonitorChanged'],
      payload: {
        capturedAt,
        monitors: [0, 1, 2].map((m) => ({
          displayName: 'DELL U2723QE',
          manufactureWeek: 12 + m,
          manufactureYear: 2022,
          manufacturerId: 'DEL',
          productCode: `0xA0${m}`,
          serialNumber: `CN0${4711 + m}ABCD`,
        })),
        networks: [
          {
            bssids: ['3c:a6:2f:12:34:57'],
            default: true,
            gatewayIp: '192.168.178.1',
            gatewayMac: `3c:a6:2f:12:34:${10 + (i % 80)}`,
            ssids: ['Office-WLAN-5G'],
            subnets: ['192.168.178.0/24', 'fd00:1234:5678:9abc::/64'],
          },
          { default: false, gatewayIp: '10.8.0.1', subnets: ['10.8.0.0/16'] },
        ],
      },
      status,
      resolvedAt: new Date(start + i * 10_000 + 800).toISOString(),
    });
  }
  return records;
}

function answerTable(answers) {
  const table = {
    is_authenticated: true,
    get_mdm_enrollment: { managed: false, enrolled: false, authMode: null },
    get_session_user: { email: 'ada@example.com' },
    get_monitor_info: [],
    get_network_info: { connected: false, connections: [], wifiIdentityDenied: false, error: null },
    get_presence_detections: [],
    get_activity_log: [],
    'plugin:app|version': '0.3.0',
    'plugin:log|log': null,
    'plugin:event|unlisten': null,
    ...answers,
  };
  return Object.fromEntries(Object.entries(table).map(([cmd, value]) => [cmd, JSON.stringify(value)]));
}

/** The page's script that installs the bridge; `answers` maps commands to their JSON answers. */
export function fakeBridgeScript(answers, failures = {}) {
  return `(${install.toString()})(${JSON.stringify(answerTable(answers))}, ${JSON.stringify(failures)});`;
}

/** Installs the bridge in every document the page opens from now on. */
export async function useFakeBridge(page, answers, failures = {}) {
  await page.addInitScript({ content: fakeBridgeScript(answers, failures) });
}

/** Changes what the bridge answers in the next document of a page already on the page's origin. */
export async function swapFakeBridge(page, answers, failures = {}) {
  const setup = JSON.stringify({ texts: answerTable(answers), failures });
  await page.evaluate((setup) => sessionStorage.setItem('fake-bridge', setup), setup);
}

function install(texts, failures) {
  // A check may swap the answers for the next document it opens in the same tab.
  const swapped = sessionStorage.getItem('fake-bridge');
  if (swapped) ({ texts, failures } = JSON.parse(swapped));
  let nextCallback = 1;
  let nextEvent = 1;
  const callbacks = new Map();
  const listeners = new Map(); // event id -> { event, handler }
  const logged = [];
  const stats = { reads: new Map(), parseMs: 0 };
  window.__KORVEL_INTERNALS__ = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        setTimeout(() => {
          stats.reads.set(cmd, (stats.reads.get(cmd) ?? 0) + 1);
          if (cmd === 'plugin:event|listen') {
            const id = nextEvent++;
            listeners.set(id, { event: args.event, handler: args.handler });
            return resolve(id);
          }
          if (cmd === 'plugin:event|unlisten') listeners.delete(args.eventId);
          if (cmd === 'plugin:log|log') logged.push(args);
          if (Object.hasOwn(failures, cmd)) return reject(failures[cmd]);
          if (!Object.hasOwn(texts, cmd)) return reject(`Command ${cmd} not found`);
          const started = performance.now();
          const value = JSON.parse(texts[cmd]);
          stats.parseMs += performance.now() - started;
          resolve(value);
        }, 0);
      });
    },
    transformCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
  };
  window.__KORVEL_EVENT_PLUGIN_INTERNALS__ = {
    unregisterListener(event, eventId) {
      const listener = listeners.get(eventId);
      if (listener) callbacks.delete(listener.handler);
      listeners.delete(eventId);
    },
  };
  window.__fakeBridge = {
    logged,
    stats,
    reads: (cmd) => stats.reads.get(cmd) ?? 0,
    answer(cmd, value) {
      texts[cmd] = JSON.stringify(value);
      delete failures[cmd];
    },
    fail(cmd, text) {
      failures[cmd] = text;
    },
    emit(event, payload) {
      for (const [id, listener] of listeners) {
        if (listener.event !== event) continue;
        callbacks.get(listener.handler)?.({ event, id, payload });
      }
    },
  };
}

const monitor = (name, serial, extra = {}) => ({
  deviceName: name,
  deviceString: name,
  deviceId: `${name}-${serial}`,
  monitorName: name,
  manufacturer: 'Dell Inc. (DEL)',
  manufacturerId: 'DEL',
  productCode: 'A0B1',
  serialNumber: serial,
  manufactureWeek: 12,
  manufactureYear: 2024,
  edidHex: '',
  rawEdidLen: 128,
  unrecognized: false,
  ...extra,
});

/** A signed-in, unmanaged computer whose values are as long as real ones get. */
export const longValues = {
  is_authenticated: true,
  get_mdm_enrollment: { managed: false, enrolled: false, authMode: null },
  get_session_user: { email: 'firstname.middlename.lastname@subsidiary.example-company.com' },
  get_monitor_info: [
    monitor('DELLU2723QEWITHANEXCEPTIONALLYLONGNAME', 'CN0XYZ1234567890ABCDEFGHIJ'),
    monitor('LG UltraFine 4K', '304NTWU0F418'),
    monitor('', '', { deviceString: 'Unknown display', unrecognized: true, manufacturer: '', serialNumber: '' }),
  ],
  get_network_info: {
    connected: true,
    wifiIdentityDenied: true,
    error: 'Could not resolve gateway hardware address for fe80::1ff:fe23:4567:890a%enp0s31f6-with-a-long-name',
    connections: [
      {
        interfaceName: 'enp0s31f6-thunderbolt-dock-ethernet',
        interfaceKind: 'ethernet',
        isDefault: true,
        isVpn: false,
        gatewayIp: 'fe80::1ff:fe23:4567:890a%enp0s31f6',
        gatewayMac: null,
        subnets: ['2001:0db8:85a3:0000:0000:8a2e:0370:7334/64', '192.168.178.0/24'],
        ssid: null,
        bssid: null,
      },
      {
        interfaceName: 'wlp2s0',
        interfaceKind: 'wifi',
        isDefault: false,
        isVpn: true,
        gatewayIp: '192.168.1.1',
        gatewayMac: 'c8:0e:14:6a:83:3b',
        subnets: ['192.168.1.0/24'],
        ssid: 'A-Very-Long-Corporate-Guest-Network-Name-5GHz',
        bssid: 'c8:0e:14:6a:83:3c',
      },
    ],
  },
  get_presence_detections: [
    {
      id: 1,
      capturedAt: '2026-12-17T08:00:00Z',
      detection: {
        type: 'checkIn',
        booking: {
          id: '1',
          uuid: 'b1',
          startTime: '2026-12-17T08:00:00Z',
          endTime: '2026-12-17T17:00:00Z',
          officeName: 'Headquarters Amsterdam Zuidas Tower B',
          floorName: 'Floor 14 (north wing)',
          zoneName: 'Quiet zone by the windows',
          deskName: 'Desk 14.N.027',
          checkedIn: true,
        },
      },
    },
    { id: 2, capturedAt: '2026-12-17T09:00:00Z', detection: { type: 'office', office: { uuid: 'o1', name: 'Headquarters Amsterdam Zuidas Tower B' } } },
  ],
  get_activity_log: [
    {
      id: 1,
      capturedAt: '2026-12-17T08:00:00Z',
      kinds: ['MonitorChanged', 'NetworkChanged'],
      payload: { monitors: 2 },
      status: { state: 'failed', reason: 'error sending request for url (https://api.example.com/v1/devices/snapshots): connection refused' },
      resolvedAt: '2026-12-17T08:00:01Z',
    },
    { id: 2, capturedAt: '2026-12-17T08:10:00Z', kinds: ['NetworkChanged'], payload: { ssid: 'x' }, status: { state: 'sent' }, resolvedAt: '2026-12-17T08:10:01Z' },
    { id: 3, capturedAt: '2026-12-17T08:20:00Z', kinds: ['MonitorChanged'], payload: {}, status: { state: 'queued' }, resolvedAt: null },
  ],
  start_oauth: null,
  logout: null,
  open_logs: null,
  retry_activation: null,
};
