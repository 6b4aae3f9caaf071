// A stand-in for the program's page bridge, for the browser checks and the bench: it answers the
// page's commands from an in-page table (signed in, a log of `entries` uploads of 2 connections
// and 3 monitors each, one every 10 s) and lets the caller emit events through
// `window.__fakeBridge`. Like the program, it hands each answer over as fresh JSON.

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

/** The page's script that installs the bridge; `answers` maps commands to their JSON answers. */
export function fakeBridgeScript(answers) {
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
  const texts = Object.fromEntries(Object.entries(table).map(([cmd, value]) => [cmd, JSON.stringify(value)]));
  return `(${install.toString()})(${JSON.stringify(texts)});`;
}

function install(texts) {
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
    },
    emit(event, payload) {
      for (const [id, listener] of listeners) {
        if (listener.event !== event) continue;
        callbacks.get(listener.handler)?.({ event, id, payload });
      }
    },
  };
}
