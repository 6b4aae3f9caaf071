import type { MonitorInfo, NetworkConnection, NetworkInfo } from '../app/payloads/types';

// Records as the program sends them, for the tests; each field can be replaced.

export const monitor = (fields: Partial<MonitorInfo>): MonitorInfo => ({
  deviceName: 'D',
  deviceString: 'Generic PnP Monitor',
  deviceId: 'id-1',
  monitorName: 'DELL U2720Q',
  manufacturer: 'Dell (DEL)',
  manufacturerId: 'DEL',
  productCode: 'A0F1',
  serialNumber: 'CN0XYZ',
  manufactureWeek: 10,
  manufactureYear: 2022,
  edidHex: '',
  rawEdidLen: 128,
  unrecognized: false,
  ...fields,
});

export const connection = (fields: Partial<NetworkConnection>): NetworkConnection => ({
  interfaceName: 'Ethernet 2',
  interfaceKind: 'ethernet',
  isDefault: true,
  isVpn: false,
  gatewayIp: '192.168.0.1',
  gatewayMac: 'aa:bb:cc:dd:ee:ff',
  subnets: ['192.168.0.0/24'],
  ssid: null,
  bssid: null,
  ...fields,
});

export const network = (connections: NetworkConnection[], fields: Partial<NetworkInfo> = {}): NetworkInfo => ({
  connected: connections.length > 0,
  connections,
  wifiIdentityDenied: false,
  error: null,
  ...fields,
});
