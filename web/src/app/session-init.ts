import { inject } from '@angular/core';
import { AuthService } from './auth.service';

/** Start-up: learn the session and the device's management before the first page shows. */
export async function initializeSession(): Promise<void> {
  const auth = inject(AuthService);
  await Promise.all([auth.checkSession(), auth.loadMdmEnrollment()]);
  void auth.ensureManagedActivation();
}
