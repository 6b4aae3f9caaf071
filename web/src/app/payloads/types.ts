// Shapes of what the page receives from the program's commands and events.

/** One external monitor, as "get_monitor_info" and "monitors-updated" carry it. */
export interface MonitorInfo {
  deviceName: string;
  deviceString: string;
  deviceId: string;
  monitorName: string;
  manufacturer: string;
  manufacturerId: string;
  productCode: string;
  serialNumber: string;
  manufactureWeek: number | null;
  manufactureYear: number | null;
  edidHex: string;
  rawEdidLen: number;
  unrecognized: boolean;
}

export type InterfaceKind = 'wifi' | 'ethernet' | 'tunnel' | 'other';

/** One connection that carries a default route. */
export interface NetworkConnection {
  interfaceName: string;
  /** One of {@link InterfaceKind}; kept open so an unknown kind still shows. */
  interfaceKind: InterfaceKind | (string & {});
  isDefault: boolean;
  isVpn: boolean;
  gatewayIp: string | null;
  gatewayMac: string | null;
  subnets: string[];
  ssid: string | null;
  bssid: string | null;
  /** Only the browser preview sends it. */
  publicIp?: string | null;
}

/** The network state, as "get_network_info" and "network-updated" carry it. */
export interface NetworkInfo {
  connected: boolean;
  connections: NetworkConnection[];
  wifiIdentityDenied: boolean;
  error: string | null;
}

/** Answer of "get_session_user". */
export interface SessionUser {
  email: string | null;
}

export type MdmAuthMode = 'user' | 'company';

/** Answer of "get_mdm_enrollment". */
export interface MdmEnrollment {
  managed: boolean;
  enrolled: boolean;
  authMode: MdmAuthMode | null;
}

export type ActivityKind = 'NetworkChanged' | 'MonitorChanged';

export type ActivityStatus =
  | { state: 'queued' }
  | { state: 'sent' }
  | { state: 'failed'; reason: string };

/** One entry of "get_activity_log", oldest first. */
export interface ActivityRecord {
  id: number;
  /** RFC 3339 UTC text ending in "Z". */
  capturedAt: string;
  kinds: (ActivityKind | (string & {}))[];
  payload: unknown;
  status: ActivityStatus;
  resolvedAt: string | null;
}

export interface BookingDetails {
  id: string;
  uuid: string;
  startTime: string;
  endTime: string;
  officeName: string;
  floorName: string;
  zoneName: string;
  deskName: string;
  checkedIn: boolean;
}

export interface DetectedOffice {
  uuid: string;
  name: string;
}

export type PresenceDetection =
  | { type: 'checkIn'; booking: BookingDetails }
  | { type: 'office'; office: DetectedOffice };

/** One entry of "get_presence_detections", oldest first. */
export interface PresenceDetectionRecord {
  id: number;
  capturedAt: string;
  detection: PresenceDetection;
}

/** Commands the page calls, with what each answers. */
export interface CommandResults {
  get_monitor_info: MonitorInfo[];
  get_network_info: NetworkInfo;
  is_authenticated: boolean;
  get_session_user: SessionUser;
  start_oauth: void;
  retry_activation: void;
  logout: void;
  get_mdm_enrollment: MdmEnrollment;
  get_activity_log: ActivityRecord[];
  get_presence_detections: PresenceDetectionRecord[];
  open_logs: void;
}

/** Events the page listens to, with their payloads. */
export interface EventPayloads {
  'monitors-updated': MonitorInfo[];
  'monitors-error': string;
  'network-updated': NetworkInfo;
  'network-error': string;
  'auth-completed': null;
  'auth-error': string;
  'auth-state-changed': false;
  'activity-log-updated': null;
  'presence-detections-updated': null;
}
