// A stand-in for the program behind korvel's own page scripts, for the browser checks and the
// bench. The page gets the script a WebView2 window injects (korvel/js/webview2_page.js around
// korvel/js/bridge.js) over a stand-in of the web view's transport; behind it a small program
// answers the page's commands from an in-page table (signed in, a log of `entries` uploads of 2
// connections and 3 monitors each, one every 10 s) and lets the caller emit events through
// `window.__fakeBridge`. As the program does, it keeps a large array answer and answers the
// next call that names it with the elements that changed only, and its messages reach the page
// as the web view hands them over: JSON text parsed into the message event's data. A command
// listed in `failures` rejects with its bare text.
import { readFileSync } from 'node:fs';

const korvelScript = (name) => readFileSync(new URL(`../../korvel/js/${name}`, import.meta.url), 'utf8');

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
  const scripts = { page: korvelScript('webview2_page.js').trimEnd(), bridge: korvelScript('bridge.js') };
  return `(${install.toString()})(${JSON.stringify(answerTable(answers))}, ${JSON.stringify(failures)}, ${JSON.stringify(scripts)});`;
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

function install(texts, failures, scripts) {
  // A check may swap the answers for the next document it opens in the same tab.
  const swapped = sessionStorage.getItem('fake-bridge');
  if (swapped) ({ texts, failures } = JSON.parse(swapped));
  // As the program: array answers this long are kept, and each is held as its elements' texts.
  const keptBytes = 64 * 1024;
  const answers = new Map();
  const setAnswer = (cmd, text, value) => {
    let elements = null;
    if (text.length >= keptBytes && text.startsWith('[')) elements = (value ?? JSON.parse(text)).map((e) => JSON.stringify(e));
    answers.set(cmd, { text, elements });
  };
  for (const [cmd, text] of Object.entries(texts)) setAnswer(cmd, text);
  let kept = null; // { cmd, key, elements }
  let nextKey = 1;
  let nextEvent = 1;
  const listeners = new Map(); // event id -> { event, handler }
  const logged = [];
  const stats = { reads: new Map(), parseMs: 0, programMs: 0 };
  const secret = 'fake-window-secret';

  // The web view's side: what the program posts arrives as a message event, parsed from JSON.
  const received = [];
  const deliver = (text) =>
    setTimeout(() => {
      const started = performance.now();
      const data = JSON.parse(text);
      stats.parseMs += performance.now() - started;
      for (const fn of received) fn({ data });
    }, 0);

  function keptReply(id, cmd, base, answer) {
    const key = nextKey++;
    const head = `{"kind":"reply","id":${id},"ok":true,"key":${key}`;
    const previous = kept && kept.cmd === cmd && kept.key === base ? kept : null;
    kept = { cmd, key, elements: answer.elements };
    if (!previous) return `${head},"value":${answer.text}}`;
    // Looked for just after the previous match, or in an index of all once the list seems to
    // have moved further, as the program does.
    const old = previous.elements;
    const runs = [];
    const fresh = [];
    let index = null;
    let expected = 0;
    let taken = 0;
    let misses = 0;
    for (const element of answer.elements) {
      let found = -1;
      for (let i = expected; i < Math.min(old.length, expected + 8) && found < 0; i++) if (old[i] === element) found = i;
      if (found < 0 && (index || runs.length === 0 || misses + 1 >= 16)) {
        if (!index) {
          index = new Map();
          old.forEach((e, i) => index.has(e) || index.set(e, i));
        }
        found = index.get(element) ?? -1;
      }
      const run = runs.at(-1);
      if (found >= 0) {
        if (!run || run[2] > 0 || run[0] + run[1] !== found) runs.push([found, 1, 0]);
        else run[1]++;
        taken++;
        expected = found + 1;
        misses = 0;
      } else {
        if (!run) runs.push([0, 0, 0]);
        runs.at(-1)[2]++;
        fresh.push(element);
        misses++;
      }
    }
    if (taken === 0) return `${head},"value":${answer.text}}`;
    return `${head},"base":${previous.key},"runs":[${runs.flat().join(',')}],"fresh":[${fresh.join(',')}]}`;
  }

  function program(text) {
    const started = performance.now();
    try {
      answerMessage(text);
    } finally {
      stats.programMs += performance.now() - started;
    }
  }

  function answerMessage(text) {
    if (!text.startsWith(secret)) return;
    const { id, cmd, args, base } = JSON.parse(text.slice(secret.length));
    stats.reads.set(cmd, (stats.reads.get(cmd) ?? 0) + 1);
    const reply = (ok, valueText) => deliver(`{"kind":"reply","id":${id},"ok":${ok},"${ok ? 'value' : 'error'}":${valueText}}`);
    if (cmd === 'plugin:event|listen') {
      const eventId = nextEvent++;
      listeners.set(eventId, { event: args.event, handler: args.handler });
      return reply(true, String(eventId));
    }
    if (cmd === 'plugin:event|unlisten') listeners.delete(args.eventId);
    if (cmd === 'plugin:log|log') logged.push(args);
    if (Object.hasOwn(failures, cmd)) return reply(false, JSON.stringify(failures[cmd]));
    if (!answers.has(cmd)) return reply(false, JSON.stringify(`Command ${cmd} not found`));
    const answer = answers.get(cmd);
    if (answer.elements) return deliver(keptReply(id, cmd, base, answer));
    if (kept?.cmd === cmd) kept = null;
    reply(true, answer.text);
  }

  window.chrome ??= {};
  window.chrome.webview = {
    postMessage: (message) => program(String(message)),
    addEventListener: (type, fn) => type === 'message' && received.push(fn),
  };
  (0, eval)(`${scripts.page}(${JSON.stringify(location.origin)}, ${JSON.stringify(secret)}, function (send) {\n${scripts.bridge}\n});`);

  window.__fakeBridge = {
    logged,
    stats,
    reads: (cmd) => stats.reads.get(cmd) ?? 0,
    answer(cmd, value) {
      setAnswer(cmd, JSON.stringify(value), value);
      delete failures[cmd];
    },
    fail(cmd, text) {
      failures[cmd] = text;
    },
    emit(event, payload) {
      for (const [id, listener] of listeners) {
        if (listener.event !== event) continue;
        deliver(JSON.stringify({ kind: 'event', handler: listener.handler, event, id, payload }));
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
