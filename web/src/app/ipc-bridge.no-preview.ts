// What the release build has in place of ipc-bridge.preview.ts (angular.json's file replacement):
// the page ships inside the program, where the bridge answers, so the canned data stays out.

/** Outside the shell every command is refused, as the preview refuses those it has no answer for. */
export function browserStubInvoke(cmd: string): Promise<unknown> {
  return Promise.reject(new Error(`Korvel runtime not available (cmd: ${cmd})`));
}
