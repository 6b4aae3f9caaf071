// Shape checks of what the program hands the page, applied where it enters (the bridge service).
// A list keeps the records that fit and leaves out the others; a value that does not fit as a
// whole is refused. Each check names what it found wrong, for the page's log. Only what the page
// reads is checked: a field the program adds does no harm.
import type {
  ActivityRecord,
  CommandResults,
  EventPayloads,
  MdmEnrollment,
  MonitorInfo,
  NetworkConnection,
  NetworkInfo,
  PresenceDetectionRecord,
  SessionUser,
} from './types';

/** Shown in place of an error the program sent as something other than a text. */
export const unreadableErrorText = 'An unexpected error occurred.';

/** What a check gives for a value that does not fit. */
export const unfit: unique symbol = Symbol('unfit');

export type Check<T> = (value: unknown, problems: string[]) => T | typeof unfit;

type Fields = Record<string, unknown>;

const isObject = (value: unknown): value is Fields => typeof value === 'object' && value !== null && !Array.isArray(value);
const isText = (value: unknown): value is string => typeof value === 'string';
const isTextOrNull = (value: unknown) => value === null || isText(value);
const isFlag = (value: unknown): value is boolean => typeof value === 'boolean';
const isNumberOrNull = (value: unknown) => value === null || (typeof value === 'number' && Number.isFinite(value));
const isTexts = (value: unknown) => Array.isArray(value) && value.every(isText);

/** A test of some fields: the first that fails, as "name is …, not …", or null when all pass. */
function shape(tests: Record<string, [(value: unknown) => boolean, string]>): (record: Fields) => string | null {
  const list = Object.entries(tests);
  return (record) => {
    for (const [name, [test, expected]] of list) {
      if (!test(record[name])) return `${name} is ${describe(record[name])}, not ${expected}`;
    }
    return null;
  };
}

function describe(value: unknown): string {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'a list';
  if (typeof value === 'string') return value.length > 40 ? 'an unreadable text' : JSON.stringify(value);
  return typeof value === 'undefined' ? 'missing' : `a ${typeof value}`;
}

/** A time the page can format: an RFC 3339 text, or empty (shown as no time). */
function isTimeText(value: unknown): boolean {
  if (value === undefined || value === '') return true;
  return isText(value) && /^\d{4}-\d\d-\d\dT\d\d:\d\d/.test(value) && !Number.isNaN(Date.parse(value));
}

/**
 * A list check from a record check; records with an id already seen are left out too. A record
 * is checked once: a list read again hands over the records that did not change as the very
 * objects of the last read, and nothing changes them.
 */
function listOf<T>(what: string, record: (value: Fields) => string | null, id?: (value: Fields) => unknown): Check<T[]> {
  const checked = new WeakMap<Fields, string | null>();
  const problemOf = (item: Fields) => {
    let wrong = checked.get(item);
    if (wrong === undefined) checked.set(item, (wrong = record(item)));
    return wrong;
  };
  return (value, problems) => {
    if (!Array.isArray(value)) {
      problems.push(`the list is ${describe(value)}`);
      return unfit;
    }
    // A list read again on every upload makes no garbage while it fits: it is handed on as it
    // is, and ids rising one after another cannot repeat, so a set of them is made only once
    // they stop rising.
    let kept: T[] | undefined;
    let ids: Set<unknown> | undefined;
    let last = -Infinity;
    for (let index = 0; index < value.length; index++) {
      const item: unknown = value[index];
      const wrong = isObject(item) ? problemOf(item) : `is ${describe(item)}`;
      const key = id && isObject(item) ? id(item) : undefined;
      if (wrong === null && key !== undefined && !ids && !(typeof key === 'number' && key > last)) {
        ids = new Set((kept ?? (value.slice(0, index) as Fields[])).map((earlier) => id?.(earlier as Fields)));
      }
      if (wrong === null && key !== undefined && ids?.has(key)) {
        problems.push(`${what} ${String(key)} comes twice`);
        kept ??= value.slice(0, index) as T[];
        continue;
      }
      if (wrong !== null) {
        const name = key !== undefined && (typeof key === 'number' || typeof key === 'string') ? `${what} ${key}` : `${what} at ${index}`;
        problems.push(`${name}: ${wrong}`);
        kept ??= value.slice(0, index) as T[];
        continue;
      }
      if (ids) ids.add(key);
      else if (typeof key === 'number') last = key;
      kept?.push(item as T);
    }
    return kept ?? (value as T[]);
  };
}

function objectOf<T>(record: (value: Fields) => string | null): Check<T> {
  return (value, problems) => {
    const wrong = isObject(value) ? record(value) : `it is ${describe(value)}`;
    if (wrong === null) return value as T;
    problems.push(wrong);
    return unfit;
  };
}

const isId = (value: unknown) => typeof value === 'number' && Number.isFinite(value);

const monitorProblem = shape({
    deviceId: [isText, 'a text'],
    monitorName: [isText, 'a text'],
    deviceString: [isText, 'a text'],
    manufacturer: [isText, 'a text'],
    serialNumber: [isText, 'a text'],
    unrecognized: [isFlag, 'true or false'],
});

const connectionProblem = shape({
    interfaceName: [isText, 'a text'],
    interfaceKind: [isText, 'a text'],
    isDefault: [isFlag, 'true or false'],
    isVpn: [isFlag, 'true or false'],
    gatewayIp: [isTextOrNull, 'a text or null'],
    gatewayMac: [isTextOrNull, 'a text or null'],
    subnets: [isTexts, 'a list of texts'],
    ssid: [isTextOrNull, 'a text or null'],
    bssid: [isTextOrNull, 'a text or null'],
    publicIp: [(v) => v === undefined || isTextOrNull(v), 'a text or null'],
});

const connections = listOf<NetworkConnection>('connection', connectionProblem);

const networkProblem = shape({
  connected: [isFlag, 'true or false'],
  error: [isTextOrNull, 'a text or null'],
});

/** The network state; connections that do not fit are left out of it. */
export const checkNetworkInfo: Check<NetworkInfo> = (value, problems) => {
  if (!isObject(value)) {
    problems.push(`the network state is ${describe(value)}`);
    return unfit;
  }
  const wrong = networkProblem(value);
  if (wrong !== null) {
    problems.push(wrong);
    return unfit;
  }
  const kept = connections(value['connections'], problems);
  if (kept === unfit) return unfit;
  return { ...(value as unknown as NetworkInfo), connections: kept };
};

export const checkMonitors = listOf<MonitorInfo>('monitor', monitorProblem);

function statusProblem(status: unknown): string | null {
  if (!isObject(status)) return `status is ${describe(status)}, not an object`;
  if (!isText(status['state'])) return `status.state is ${describe(status['state'])}, not a text`;
  if (status['state'] === 'failed' && !isText(status['reason'])) return `status.reason is ${describe(status['reason'])}, not a text`;
  return null;
}

const activityProblem = shape({
  id: [isId, 'a number'],
  capturedAt: [isTimeText, 'a time'],
  kinds: [isTexts, 'a list of texts'],
});

export const checkActivityLog = listOf<ActivityRecord>(
  'record',
  (r) => activityProblem(r) ?? statusProblem(r['status']),
  (r) => r['id'],
);

const bookingProblem = shape({
  officeName: [isText, 'a text'],
  floorName: [isText, 'a text'],
  zoneName: [isText, 'a text'],
  deskName: [isText, 'a text'],
});

function detectionProblem(detection: unknown): string | null {
  if (!isObject(detection)) return `detection is ${describe(detection)}, not an object`;
  const type = detection['type'];
  if (!isText(type)) return `detection.type is ${describe(type)}, not a text`;
  if (type === 'checkIn') {
    const booking = detection['booking'];
    if (!isObject(booking)) return `detection.booking is ${describe(booking)}, not an object`;
    const wrong = bookingProblem(booking);
    return wrong && `detection.booking.${wrong}`;
  }
  if (type === 'office') {
    const office = detection['office'];
    if (!isObject(office)) return `detection.office is ${describe(office)}, not an object`;
    return isText(office['name']) ? null : `detection.office.name is ${describe(office['name'])}, not a text`;
  }
  // A type this page does not know is kept: the page shows nothing for it.
  return null;
}

const presenceProblem = shape({ id: [isId, 'a number'], capturedAt: [isTimeText, 'a time'] });

export const checkPresenceDetections = listOf<PresenceDetectionRecord>(
  'detection',
  (r) => presenceProblem(r) ?? detectionProblem(r['detection']),
  (r) => r['id'],
);

const checkFlag: Check<boolean> = (value, problems) => {
  if (isFlag(value)) return value;
  problems.push(`the answer is ${describe(value)}, not true or false`);
  return unfit;
};

/** An error the program sends as an event: its text, or the page's fixed text for anything else. */
export const checkErrorText: Check<string> = (value, problems) => {
  if (isText(value)) return value;
  problems.push(`the error is ${describe(value)}, not a text`);
  return unreadableErrorText;
};

export const commandChecks: { [K in keyof CommandResults]?: Check<CommandResults[K]> } = {
  get_monitor_info: checkMonitors,
  get_network_info: checkNetworkInfo,
  is_authenticated: checkFlag,
  get_session_user: objectOf<SessionUser>(shape({ email: [isTextOrNull, 'a text or null'] })),
  get_mdm_enrollment: objectOf<MdmEnrollment>(
    shape({
      managed: [isFlag, 'true or false'],
      enrolled: [isFlag, 'true or false'],
      authMode: [isTextOrNull, 'a text or null'],
    }),
  ),
  get_activity_log: checkActivityLog,
  get_presence_detections: checkPresenceDetections,
};

export const eventChecks: { [K in keyof EventPayloads]?: Check<EventPayloads[K]> } = {
  'monitors-updated': checkMonitors,
  'monitors-error': checkErrorText,
  'network-updated': checkNetworkInfo,
  'network-error': checkErrorText,
  'auth-error': checkErrorText,
};
