import { TestBed } from '@angular/core/testing';
import { Router, provideRouter } from '@angular/router';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeKorvel, flush, settle } from '../testing/fake-korvel';
import { AppRootComponent } from './app-root.component';
import { appRoutes } from './app.routes';
import type { MdmEnrollment } from './payloads/types';
import { initializeSession } from './session-init';

const unmanaged: MdmEnrollment = { managed: false, enrolled: false, authMode: null };
const company: MdmEnrollment = { managed: true, enrolled: false, authMode: 'company' };

describe('start-up', () => {
  let fake: FakeKorvel;

  beforeEach(() => {
    fake = new FakeKorvel().install();
    fake.answers.set('get_presence_detections', []);
    TestBed.configureTestingModule({ providers: [provideRouter(appRoutes)] });
  });
  afterEach(() => {
    TestBed.resetTestingModule();
    fake.uninstall();
  });

  it('sends its first requests in order and waits for both session answers', async () => {
    fake.answers.delete('get_presence_detections');
    let done = false;
    void TestBed.runInInjectionContext(initializeSession).then(() => (done = true));
    expect(fake.sent()).toEqual([
      'get_presence_detections',
      'listen auth-completed',
      'listen auth-error',
      'listen auth-state-changed',
      'is_authenticated',
      'get_mdm_enrollment',
    ]);
    fake.last('get_mdm_enrollment').reply.resolve(company);
    await flush();
    expect(done).toBe(false);
    fake.last('is_authenticated').reply.resolve(false);
    await flush();
    expect(done).toBe(true);
    expect(fake.count('retry_activation')).toBe(1);
  });

  it('settles when every session request fails', async () => {
    fake.failures.set('is_authenticated', 'Keychain entry error: locked');
    fake.failures.set('get_mdm_enrollment', 'Keychain entry error: locked');
    await expect(TestBed.runInInjectionContext(initializeSession)).resolves.toBeUndefined();
    expect(fake.count('retry_activation')).toBe(0);
  });

  async function boot(signedIn: boolean | 'fails', path = '/index.html') {
    if (signedIn === 'fails') fake.failures.set('is_authenticated', 'Failed to load refresh token: gone');
    else fake.answers.set('is_authenticated', signedIn);
    fake.answers.set('get_mdm_enrollment', unmanaged);
    fake.answers.set('get_session_user', { email: 'a@example.com' });
    await TestBed.runInInjectionContext(initializeSession);
    const fixture = TestBed.createComponent(AppRootComponent);
    const router = TestBed.inject(Router);
    await router.navigateByUrl(path, { replaceUrl: true });
    await fixture.whenStable();
    return { fixture, router, text: () => (fixture.nativeElement as HTMLElement).textContent ?? '' };
  }

  it.each([
    [true, '/index.html', '/dashboard'],
    [true, '', '/dashboard'],
    [true, '/no/such/page', '/dashboard'],
    [true, '/activity', '/activity'],
    [false, '/index.html', '/login'],
    [false, '/presence-detections', '/login'],
    ['fails', '/dashboard', '/login'],
  ] as const)('signed in %s: %s ends on %s', async (signedIn, path, expected) => {
    const { router } = await boot(signedIn, path);
    expect(router.url).toBe(expected);
  });

  it('asks is_authenticated again in the guard before showing the login page', async () => {
    await boot(false);
    expect(fake.count('is_authenticated')).toBe(2);
  });

  it.each([
    ['before the guard asks', true],
    ['while the guard asks', false],
  ])('offers the retry button when the activation fails %s', async (_, early) => {
    const failure = 'MSAL broker helper timed out after 60s';
    if (early) fake.failures.set('retry_activation', failure);
    fake.answers.set('is_authenticated', false);
    fake.answers.set('get_mdm_enrollment', company);
    await TestBed.runInInjectionContext(initializeSession);
    fake.answers.delete('is_authenticated');
    const fixture = TestBed.createComponent(AppRootComponent);
    const router = TestBed.inject(Router);
    const navigation = router.navigateByUrl('/index.html', { replaceUrl: true });
    await settle();
    expect(fake.count('is_authenticated')).toBe(2);
    if (!early) fake.last('retry_activation').reply.reject(failure);
    await flush();
    fake.last('is_authenticated').reply.resolve(false);
    await navigation;
    await fixture.whenStable();
    const page = fixture.nativeElement as HTMLElement;
    expect(router.url).toBe('/login');
    expect(page.querySelector('[data-testid="login-retry-activation-btn"]')?.textContent?.trim()).toBe('Retry activation');
    expect(page.textContent).toContain(failure);
    expect(page.textContent).not.toContain('Activating this device...');
  });

  it.each([
    [true, 'Settings'],
    [false, ''],
  ])('the settings route signed in %s shows "%s"', async (signedIn, heading) => {
    const { fixture } = await boot(signedIn, '/settings');
    const h1 = (fixture.nativeElement as HTMLElement).querySelector('pv-settings h1');
    expect(h1?.textContent ?? '').toBe(heading);
  });

  it.each([
    ['0.3.0', 'v0.3.0'],
    ['', null],
    [new Error('no bridge'), null],
  ])('the version answer %s gives the footer %s', async (answer, footer) => {
    if (answer instanceof Error) fake.failures.set('plugin:app|version', answer);
    else fake.answers.set('plugin:app|version', answer);
    const { fixture } = await boot(true);
    await settle();
    await fixture.whenStable();
    const element = (fixture.nativeElement as HTMLElement).querySelector('footer');
    expect(element?.textContent?.trim() ?? null).toBe(footer);
  });

  it.each([
    ['/login', 'mb-6'],
    ['/login?forced=1', 'mb-4'],
    ['/dashboard', 'mb-4'],
  ])('the header on %s has %s below it', async (path, margin) => {
    const { fixture } = await boot(true, path);
    await fixture.whenStable();
    const header = (fixture.nativeElement as HTMLElement).querySelector('pv-app-header')!;
    expect(header.classList.contains(margin)).toBe(true);
    expect(header.classList.contains(margin === 'mb-6' ? 'mb-4' : 'mb-6')).toBe(false);
  });
});
