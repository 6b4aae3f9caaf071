import { Component } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { Router, provideRouter } from '@angular/router';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeKorvel, flush, settle } from '../testing/fake-korvel';
import { AuthService } from './auth.service';
import type { MdmEnrollment, PresenceDetectionRecord } from './payloads/types';
import { PresenceDetectionsService } from './presence-detections.service';

@Component({ template: '' })
class Blank {}

const detection: PresenceDetectionRecord = {
  id: 0,
  capturedAt: '2026-03-01T10:00:00Z',
  detection: { type: 'office', office: { uuid: 'u', name: 'Berlin' } },
};

const unmanaged: MdmEnrollment = { managed: false, enrolled: true, authMode: null };
const managedUser: MdmEnrollment = { managed: true, enrolled: true, authMode: 'user' };
const managedCompany: MdmEnrollment = { managed: true, enrolled: true, authMode: 'company' };

describe('AuthService', () => {
  let fake: FakeKorvel;
  let router: Router;

  beforeEach(() => {
    fake = new FakeKorvel().install();
    fake.answers.set('get_presence_detections', [detection]);
    TestBed.configureTestingModule({
      providers: [provideRouter([{ path: '**', component: Blank }])],
    });
    router = TestBed.inject(Router);
  });
  afterEach(() => {
    TestBed.resetTestingModule();
    fake.uninstall();
  });

  async function start(options: { signedIn?: boolean; enrollment?: MdmEnrollment | 'fails'; url?: string } = {}) {
    fake.answers.set('is_authenticated', options.signedIn ?? true);
    if (options.enrollment === 'fails') fake.failures.set('get_mdm_enrollment', 'Keychain entry error: x');
    else fake.answers.set('get_mdm_enrollment', options.enrollment ?? unmanaged);
    const auth = TestBed.inject(AuthService);
    await router.navigateByUrl(options.url ?? '/dashboard');
    await Promise.all([auth.checkSession(), auth.loadMdmEnrollment()]);
    await flush();
    return auth;
  }

  describe('session user', () => {
    it('applies only the answer of the latest of two loads, whichever arrives first', async () => {
      const auth = await start();
      const loads = fake.pending('get_session_user');
      expect(loads).toHaveLength(1);
      void auth.loadSessionUser();
      const [first, second] = fake.pending('get_session_user');
      second.reply.resolve({ email: 'new@example.com' });
      await flush();
      first.reply.resolve({ email: 'old@example.com' });
      await flush();
      expect(auth.userEmail()).toBe('new@example.com');
      expect(first).toBe(loads[0]);
    });

    it('drops an answer that arrives after the session ended', async () => {
      const auth = await start();
      fake.emit('auth-state-changed', false);
      fake.last('get_session_user').reply.resolve({ email: 'late@example.com' });
      await flush();
      expect(auth.userEmail()).toBeNull();
    });

    it('sends nothing while signed out', async () => {
      const auth = await start({ signedIn: false });
      await auth.loadSessionUser();
      expect(fake.count('get_session_user')).toBe(0);
      expect(auth.userEmail()).toBeNull();
    });

    it('clears the user when the current load fails, staying signed in', async () => {
      const auth = await start();
      fake.last('get_session_user').reply.resolve({ email: 'a@example.com' });
      await flush();
      void auth.loadSessionUser();
      fake.last('get_session_user').reply.reject('Not authenticated');
      await flush();
      expect(auth.userEmail()).toBeNull();
      expect(auth.authenticated()).toBe(true);
    });
  });

  describe('program events', () => {
    it('signs in on auth-completed, loads the user and goes to the dashboard', async () => {
      const auth = await start({ signedIn: false, url: '/login' });
      auth.cancelAuth();
      fake.emit('auth-completed', null);
      await settle();
      expect(auth.authenticated()).toBe(true);
      expect(fake.count('get_session_user')).toBe(1);
      expect(router.url).toBe('/dashboard');
    });

    it.each([
      // signed in on the page, what "is_authenticated" then answers, page address, where it ends
      [false, null, '/dashboard', '/login'],
      [false, null, '/login?forced=1', '/login?forced=1'],
      [true, false, '/dashboard', '/login'],
      [true, 'fails', '/dashboard', '/login'],
    ] as const)('on auth-error signed in %s (program: %s) at %s takes the text and ends at %s', async (signedIn, program, url, expected) => {
      const auth = await start({ signedIn, url });
      if (program === 'fails') fake.failures.set('is_authenticated', 'Keychain entry error: locked');
      else if (program !== null) fake.answers.set('is_authenticated', program);
      fake.emit('auth-error', 'Auth failed: access_denied');
      await settle();
      expect(auth.authError()).toBe('Auth failed: access_denied');
      expect(auth.authenticated()).toBe(false);
      expect(router.url).toBe(expected);
      // Only a signed-in page asks the program again.
      expect(fake.count('is_authenticated')).toBe(signedIn ? 2 : 1);
    });

    it.each(['/dashboard', '/login?forced=1'])(
      'a stray callback failing while the program stays signed in leaves the page at %s',
      async (url) => {
        const auth = await start({ url });
        fake.last('get_session_user').reply.resolve({ email: 'a@example.com' });
        await flush();
        fake.emit('auth-error', 'No pending PKCE state — unexpected or duplicate auth callback');
        await settle();
        expect(fake.count('is_authenticated')).toBe(2);
        expect([auth.authenticated(), auth.authError(), auth.userEmail()]).toEqual([true, null, 'a@example.com']);
        expect(router.url).toBe(url);
      },
    );

    it('on auth-state-changed ends the session and navigates to /login even from a login page', async () => {
      const auth = await start({ url: '/login?forced=1' });
      expect(TestBed.inject(PresenceDetectionsService).records()).toHaveLength(1);
      fake.emit('auth-state-changed', false);
      expect(TestBed.inject(PresenceDetectionsService).records()).toEqual([]);
      await settle();
      expect(auth.authenticated()).toBe(false);
      expect(auth.authError()).toBeNull();
      expect(router.url).toBe('/login');
    });
  });

  describe('checkSession and enrolment', () => {
    it('counts a failed is_authenticated as signed out without an error', async () => {
      fake.failures.set('is_authenticated', 'Failed to load refresh token: no keyring');
      fake.answers.set('get_mdm_enrollment', unmanaged);
      const auth = TestBed.inject(AuthService);
      void auth.startOAuth('google');
      expect(auth.authenticating()).toBe(true);
      await expect(auth.checkSession()).resolves.toBe(false);
      expect(auth.authenticating()).toBe(false);
      expect(auth.authError()).toBeNull();
    });

    it('treats a failed enrolment read as unmanaged and starts no activation', async () => {
      const auth = await start({ signedIn: false, enrollment: 'fails' });
      expect([auth.managed(), auth.mdmAuthMode(), auth.showUserIdentity()]).toEqual([false, null, true]);
      await auth.ensureManagedActivation();
      expect(fake.count('retry_activation')).toBe(0);
    });

    it.each([
      [unmanaged, null, true],
      [managedUser, null, true],
      [managedCompany, null, false],
      [managedCompany, 'person@example.com', true],
    ])('shows the identity for %j with e-mail %s: %s', async (enrollment, email, expected) => {
      const auth = await start({ enrollment });
      fake.last('get_session_user').reply.resolve({ email });
      await flush();
      expect(auth.showUserIdentity()).toBe(expected);
    });

    it.each([
      [managedCompany, false, 1],
      [managedCompany, true, 0],
      [unmanaged, false, 0],
    ])('ensureManagedActivation for %j signed in %s sends %i activation', async (enrollment, signedIn, count) => {
      const auth = await start({ enrollment, signedIn });
      await Promise.race([auth.ensureManagedActivation(), flush()]);
      expect(fake.count('retry_activation')).toBe(count);
    });
  });

  describe('sign-in actions', () => {
    it.each([
      ['a text', 'Failed to open browser: no handler', 'Failed to open browser: no handler'],
      ['an error object', new Error('Korvel runtime not available (cmd: start_oauth)'), 'Korvel runtime not available (cmd: start_oauth)'],
    ])('start_oauth rejected with %s shows its text', async (_, reason, text) => {
      const auth = await start({ signedIn: false, url: '/login' });
      fake.failures.set('start_oauth', reason);
      await auth.startOAuth('microsoft');
      expect(fake.last('start_oauth').args).toEqual({ provider: 'microsoft' });
      expect(auth.authError()).toBe(text);
      expect(auth.authenticating()).toBe(false);
    });

    it('stays authenticating after start_oauth answers, until cancelled', async () => {
      const auth = await start({ signedIn: false, url: '/login' });
      fake.answers.set('start_oauth', null);
      await auth.startOAuth('google');
      expect(auth.authenticating()).toBe(true);
      auth.cancelAuth();
      expect(auth.authenticating()).toBe(false);
      expect(auth.authError()).toBeNull();
    });

    it('clears a shown error while activation retries, then shows its failure', async () => {
      const auth = await start({ signedIn: false, enrollment: managedCompany, url: '/login' });
      fake.emit('auth-error', 'MSAL broker helper timed out after 60s');
      const retry = auth.retryActivation();
      expect(auth.authError()).toBeNull();
      fake.last('retry_activation').reply.reject('Not a managed deployment — no MDM policy present');
      await retry;
      expect(auth.authError()).toBe('Not a managed deployment — no MDM policy present');
    });
  });

  describe('logout', () => {
    it('on an unmanaged device that signed out: clears everything and goes to /login', async () => {
      const auth = await start();
      fake.answers.set('logout', null);
      await auth.logout();
      expect([auth.authenticated(), auth.authError(), auth.userEmail()]).toEqual([false, null, null]);
      expect(TestBed.inject(PresenceDetectionsService).records()).toEqual([]);
      expect(router.url).toBe('/login');
    });

    it('on an unmanaged device whose logout failed: shows the failure, still resets and rejects', async () => {
      const auth = await start();
      fake.last('get_session_user').reply.resolve({ email: 'a@example.com' });
      await flush();
      fake.failures.set('logout', 'Failed to delete refresh token: locked');
      await expect(auth.logout()).rejects.toBe('Failed to delete refresh token: locked');
      expect(auth.authenticated()).toBe(false);
      expect(auth.authError()).toBe('Failed to delete refresh token: locked');
      expect(auth.userEmail()).toBeNull();
      expect(TestBed.inject(PresenceDetectionsService).records()).toEqual([]);
      expect(router.url).toBe('/login');
    });

    it('on a managed device that signed out: leaves the rest to the program', async () => {
      const auth = await start({ enrollment: managedCompany });
      fake.answers.set('logout', null);
      await auth.logout();
      expect(auth.authenticated()).toBe(true);
      expect(router.url).toBe('/dashboard');
      expect(TestBed.inject(PresenceDetectionsService).records()).toHaveLength(1);
    });

    it('on a managed device whose logout failed: shows the failure and fulfils', async () => {
      const auth = await start({ enrollment: managedUser });
      fake.failures.set('logout', 'MDM activation failed (503 Service Unavailable)');
      await expect(auth.logout()).resolves.toBeUndefined();
      expect(auth.authError()).toBe('MDM activation failed (503 Service Unavailable)');
      expect(auth.userEmail()).toBeNull();
      expect(TestBed.inject(PresenceDetectionsService).records()).toEqual([]);
      expect(router.url).toBe('/login');
    });
  });
});
