import type { ActivityRecord, MdmEnrollment, MonitorInfo, NetworkInfo } from './payloads/types';

// Canned answers for the page opened in an ordinary browser, outside the shell.

function previewMonitors(): MonitorInfo[] {
  return [
    {
      deviceName: 'MFG32C3Q',
      deviceString: 'MFG32C3Q',
      deviceId: 'MFG32C3Q-0',
      monitorName: 'MFG32C3Q',
      manufacturer: 'XEC',
      manufacturerId: 'XEC',
      productCode: '',
      serialNumber: '00000000',
      manufactureWeek: null,
      manufactureYear: null,
      edidHex: '',
      rawEdidLen: 0,
      unrecognized: false,
    },
    {
      deviceName: 'LG-UltraFine',
      deviceString: 'LG-UltraFine',
      deviceId: 'LG-UltraFine-1',
      monitorName: 'LG UltraFine 4K',
      manufacturer: 'LG',
      manufacturerId: 'GSM',
      productCode: '5E08',
      serialNumber: '304NTWU0F418',
      manufactureWeek: 23,
      manufactureYear: 2024,
      edidHex: '',
      rawEdidLen: 256,
      unrecognized: false,
    },
    {
      deviceName: 'Generic-2',
      deviceString: 'Unknown display',
      deviceId: 'Unknown-2',
      monitorName: '',
      manufacturer: '',
      manufacturerId: '',
      productCode: '',
      serialNumber: '',
      manufactureWeek: null,
      manufactureYear: null,
      edidHex: '',
      rawEdidLen: 0,
      unrecognized: true,
    },
  ];
}

function previewNetwork(): NetworkInfo {
  return {
    connected: true,
    wifiIdentityDenied: false,
    error: 'Could not resolve gateway hardware address for en0',
    connections: [
      {
        interfaceName: 'en0',
        interfaceKind: 'wifi',
        isDefault: true,
        isVpn: false,
        gatewayIp: '192.168.1.1',
        gatewayMac: 'c8:0e:14:6a:83:3b',
        subnets: ['192.168.1.0/24'],
        ssid: 'Fritz!91_5G',
        bssid: 'AA:BB:CC:DD:EE:01',
        publicIp: '203.0.113.42',
      },
      {
        interfaceName: 'utun0',
        interfaceKind: 'tunnel',
        isDefault: false,
        isVpn: true,
        gatewayIp: '10.8.0.1',
        gatewayMac: null,
        subnets: ['10.8.0.0/24'],
        ssid: null,
        bssid: null,
        publicIp: null,
      },
    ],
  };
}

function previewEnrollment(): MdmEnrollment {
  return { managed: false, enrolled: false, authMode: null };
}

/** Newest first, with times relative to the moment of the call. */
function previewActivityLog(): ActivityRecord[] {
  const now = Date.now();
  const ago = (seconds: number) => new Date(now - seconds * 1000).toISOString();
  return [
    {
      id: 4,
      capturedAt: ago(0),
      kinds: ['MonitorChanged'],
      status: { state: 'sent' },
      payload: { monitors: 2 },
      resolvedAt: ago(0),
    },
    {
      id: 3,
      capturedAt: ago(60),
      kinds: ['NetworkChanged'],
      status: { state: 'sent' },
      payload: { ssid: 'Fritz!91_5G' },
      resolvedAt: ago(55),
    },
    {
      id: 2,
      capturedAt: ago(180),
      kinds: ['MonitorChanged', 'NetworkChanged'],
      status: { state: 'queued' },
      payload: { pending: true },
      resolvedAt: null,
    },
    {
      id: 1,
      capturedAt: ago(600),
      kinds: ['MonitorChanged'],
      status: { state: 'failed', reason: 'network unreachable' },
      payload: { monitors: 1 },
      resolvedAt: ago(595),
    },
  ];
}

const previewAnswers: Record<string, () => unknown> = {
  get_monitor_info: previewMonitors,
  get_network_info: previewNetwork,
  is_authenticated: () => true,
  get_mdm_enrollment: previewEnrollment,
  get_activity_log: previewActivityLog,
  start_oauth: () => undefined,
  logout: () => undefined,
  open_logs: () => undefined,
};

/** The preview's answer to one command; the arguments play no part. */
export function browserStubInvoke(cmd: string): Promise<unknown> {
  const answer = Object.hasOwn(previewAnswers, cmd) ? previewAnswers[cmd] : undefined;
  if (!answer) return Promise.reject(new Error(`Korvel runtime not available (cmd: ${cmd})`));
  return Promise.resolve(answer());
}
