import { Injectable, computed, inject, signal } from '@angular/core';
import { Router } from '@angular/router';
import { IpcBridgeService, failureText } from './ipc-bridge.service';
import { PresenceDetectionsService } from './presence-detections.service';
import type { MdmEnrollment, SessionUser } from './payloads/types';

export type AuthState =
  | { status: 'idle'; error: string | null }
  | { status: 'authenticating' }
  | { status: 'authenticated' };

/** The page's record of the session and the session actions. */
@Injectable({ providedIn: 'root' })
export class AuthService {
  private readonly korvel = inject(IpcBridgeService);
  private readonly router = inject(Router);
  private readonly presenceDetections = inject(PresenceDetectionsService);

  private readonly state = signal<AuthState>({ status: 'idle', error: null });
  private readonly sessionUser = signal<SessionUser | null>(null);
  private readonly mdmEnrollment = signal<MdmEnrollment | null>(null);
  /** Raised by every session-user load and clear, so only the latest load is applied. */
  private sessionUserLoadGeneration = 0;

  readonly authenticated = computed(() => this.state().status === 'authenticated');
  readonly userEmail = computed(() => this.sessionUser()?.email ?? null);
  readonly authenticating = computed(() => this.state().status === 'authenticating');
  readonly authError = computed(() => {
    const state = this.state();
    return state.status === 'idle' ? state.error : null;
  });
  readonly managed = computed(() => this.mdmEnrollment()?.managed ?? false);
  readonly mdmAuthMode = computed(() => this.mdmEnrollment()?.authMode ?? null);
  readonly showUserIdentity = computed(
    () => !this.managed() || this.mdmAuthMode() === 'user' || this.userEmail() !== null,
  );

  constructor() {
    void this.korvel.listen('auth-completed', () => {
      this.state.set({ status: 'authenticated' });
      void this.loadSessionUser();
      void this.router.navigateByUrl('/dashboard');
    });
    void this.korvel.listen('auth-error', (message) => void this.onAuthError(message));
    void this.korvel.listen('auth-state-changed', () => {
      this.clearSessionUser();
      this.setIdle(null);
      this.presenceDetections.clear();
      void this.router.navigateByUrl('/login');
    });
  }

  async checkSession(): Promise<boolean> {
    if (await this.programSignedIn()) {
      this.state.set({ status: 'authenticated' });
      void this.loadSessionUser();
      return true;
    }
    this.clearSessionUser();
    // On a managed device the shown error is the failed activation's, and the retry button
    // goes with it: dropping it would leave the activation spinner up with nothing running.
    this.setIdle(this.managed() ? this.authError() : null);
    return false;
  }

  async loadMdmEnrollment(): Promise<void> {
    try {
      this.mdmEnrollment.set(await this.korvel.invoke('get_mdm_enrollment'));
    } catch {
      this.mdmEnrollment.set(null);
    }
  }

  async loadSessionUser(): Promise<void> {
    if (!this.authenticated()) {
      this.clearSessionUser();
      return;
    }
    const generation = ++this.sessionUserLoadGeneration;
    try {
      const user = await this.korvel.invoke('get_session_user');
      if (this.shouldApplySessionUserLoad(generation)) this.sessionUser.set(user);
    } catch {
      if (this.shouldApplySessionUserLoad(generation)) this.clearSessionUser();
    }
  }

  clearSessionUser(): void {
    this.sessionUserLoadGeneration++;
    this.sessionUser.set(null);
  }

  shouldApplySessionUserLoad(generation: number): boolean {
    return generation === this.sessionUserLoadGeneration && this.authenticated();
  }

  async startOAuth(provider: string): Promise<void> {
    this.state.set({ status: 'authenticating' });
    try {
      await this.korvel.invoke('start_oauth', { provider });
    } catch (reason) {
      this.setIdle(failureText(reason));
    }
  }

  cancelAuth(): void {
    this.setIdle(null);
  }

  async retryActivation(): Promise<void> {
    this.setIdle(null);
    try {
      await this.korvel.invoke('retry_activation');
    } catch (reason) {
      this.setIdle(failureText(reason));
    }
  }

  async ensureManagedActivation(): Promise<void> {
    if (this.managed() && !this.authenticated()) await this.retryActivation();
  }

  async logout(): Promise<void> {
    if (this.managed()) {
      try {
        await this.korvel.invoke('logout');
      } catch (reason) {
        this.endSession(failureText(reason));
        await this.router.navigateByUrl('/login');
      }
      return;
    }
    let failure: { reason: unknown } | undefined;
    try {
      await this.korvel.invoke('logout');
    } catch (reason) {
      failure = { reason };
    }
    // A failed logout leaves the program signed in: keep its text visible instead of
    // looking like a clean sign-out.
    this.endSession(failure ? failureText(failure.reason) : null);
    await this.router.navigateByUrl('/login');
    if (failure) throw failure.reason;
  }

  /**
   * A failed callback while signed in (the browser reloading the callback, any page opening a
   * callback link) leaves the program signed in: only its signed-out answer moves the page.
   */
  private async onAuthError(message: string): Promise<void> {
    if (this.authenticated()) {
      if (await this.programSignedIn()) return;
      this.clearSessionUser();
    }
    this.setIdle(message);
    if (!this.router.url.startsWith('/login')) void this.router.navigateByUrl('/login');
  }

  private async programSignedIn(): Promise<boolean> {
    try {
      return (await this.korvel.invoke('is_authenticated')) === true;
    } catch {
      // An unreadable session counts as signed out.
      return false;
    }
  }

  private endSession(error: string | null): void {
    this.clearSessionUser();
    this.presenceDetections.clear();
    this.setIdle(error);
  }

  private setIdle(error: string | null): void {
    this.state.set({ status: 'idle', error });
  }
}
