import { Component } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { Router, provideRouter } from '@angular/router';
import { RouterTestingHarness } from '@angular/router/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeKorvel, flush, settle } from '../../../testing/fake-korvel';
import { AuthService } from '../../auth.service';
import type { MdmEnrollment } from '../../payloads/types';
import { LoginComponent } from './login.component';

@Component({ template: '' })
class Blank {}

const unmanaged: MdmEnrollment = { managed: false, enrolled: false, authMode: null };
const company: MdmEnrollment = { managed: true, enrolled: false, authMode: 'company' };

describe('LoginComponent', () => {
  let fake: FakeKorvel;
  let router: Router;
  let auth: AuthService;
  let harness: RouterTestingHarness;

  beforeEach(() => {
    fake = new FakeKorvel().install();
    fake.answers.set('get_presence_detections', []);
    fake.answers.set('is_authenticated', false);
    TestBed.configureTestingModule({
      providers: [provideRouter([{ path: 'login', component: LoginComponent }, { path: '**', component: Blank }])],
    });
    router = TestBed.inject(Router);
  });
  afterEach(() => {
    TestBed.resetTestingModule();
    fake.uninstall();
  });

  async function show(enrollment: MdmEnrollment, url = '/login') {
    fake.answers.set('get_mdm_enrollment', enrollment);
    auth = TestBed.inject(AuthService);
    await Promise.all([auth.checkSession(), auth.loadMdmEnrollment()]);
    harness = await RouterTestingHarness.create();
    await harness.navigateByUrl(url);
  }

  const page = () => harness.routeNativeElement!.ownerDocument.querySelector('pv-login') as HTMLElement;
  const view = () => {
    const p = page();
    return {
      subtitle: p.querySelector('h1 + p')?.textContent?.trim(),
      error: p.querySelector('p.text-text-error')?.textContent ?? null,
      actions: [...p.querySelectorAll('button, [role="status"]')].map(
        (e) => e.getAttribute('aria-label') ?? e.textContent!.trim(),
      ),
    };
  };
  async function refresh() {
    await settle();
    await harness.fixture.whenStable();
  }

  const setUp = 'Setting up this managed device';
  const signIn = 'Sign in to activate this device';
  const buttons = ['Continue with Google', 'Log-in with Microsoft'];

  it.each([
    ['managed, error', company, '/login', 'error', { subtitle: setUp, error: 'boom', actions: ['Retry activation'] }],
    ['managed, no error', company, '/login', 'none', { subtitle: setUp, error: null, actions: ['Activating this managed device'] }],
    ['managed, empty error', company, '/login', 'empty', { subtitle: setUp, error: null, actions: ['Activating this managed device'] }],
    ['browser wait', unmanaged, '/login', 'waiting', { subtitle: signIn, error: null, actions: ['Waiting for browser sign-in', 'Cancel'] }],
    ['unmanaged, error', unmanaged, '/login', 'error', { subtitle: signIn, error: 'boom', actions: buttons }],
    ['unmanaged', unmanaged, '/login?forced=1', 'none', { subtitle: signIn, error: null, actions: buttons }],
    ['managed, forced, error', company, '/login?forced=1', 'error', { subtitle: signIn, error: 'boom', actions: buttons }],
  ] as const)('shows the %s state', async (_, enrollment, url, state, expected) => {
    await show(enrollment, url);
    if (state === 'error') fake.emit('auth-error', 'boom');
    if (state === 'empty') fake.emit('auth-error', '');
    if (state === 'waiting') void auth.startOAuth('google');
    await refresh();
    expect(view()).toEqual(expected);
  });

  it.each([
    ['1', true],
    ['true', false],
    ['01', false],
    ['', false],
    [null, false],
  ])('forced=%s gives %s', async (value, forced) => {
    await show(company, value === null ? '/login' : `/login?forced=${value}`);
    const component = harness.routeDebugElement!.componentInstance as LoginComponent;
    expect(component.forced()).toBe(forced);
  });

  it('switches to the sign-in buttons in place when forced is added', async () => {
    await show(company);
    const before = page();
    expect(view().actions).toEqual(['Activating this managed device']);
    await harness.navigateByUrl('/login?forced=1');
    await refresh();
    expect(page()).toBe(before);
    expect(view().actions).toEqual(buttons);
  });

  it('starts, cancels and retries through the auth service', async () => {
    await show(unmanaged);
    fake.answers.set('start_oauth', null);
    (page().querySelectorAll('button')[1] as HTMLButtonElement).click();
    await refresh();
    expect(fake.last('start_oauth').args).toEqual({ provider: 'microsoft' });
    expect(view().actions).toEqual(['Waiting for browser sign-in', 'Cancel']);
    (page().querySelector('button') as HTMLButtonElement).click();
    await refresh();
    expect(view().actions).toEqual(buttons);
    (page().querySelector('button') as HTMLButtonElement).click();
    await flush();
    expect(fake.last('start_oauth').args).toEqual({ provider: 'google' });

    fake.emit('auth-completed', null);
    await refresh();
    expect(router.url).toBe('/dashboard');
  });

  it('hands the focus to Cancel for the wait and back to the button used after Cancel and after a failure', async () => {
    await show(unmanaged);
    document.body.appendChild(harness.fixture.nativeElement);
    const button = (name: string) =>
      [...page().querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent!.trim() === name)!;
    const started = fake.answers;
    started.set('start_oauth', null);
    button('Log-in with Microsoft').focus();
    button('Log-in with Microsoft').click();
    await refresh();
    expect(document.activeElement).toBe(button('Cancel'));
    const status = page().querySelector('[role="status"]')!;
    expect([status.getAttribute('aria-label'), status.textContent!.trim()]).toEqual([
      'Waiting for browser sign-in',
      'Waiting for browser sign-in...',
    ]);
    button('Cancel').click();
    await refresh();
    expect(document.activeElement).toBe(button('Log-in with Microsoft'));

    button('Continue with Google').focus();
    button('Continue with Google').click();
    await refresh();
    expect(document.activeElement).toBe(button('Cancel'));
    fake.emit('auth-error', 'The sign-in was cancelled in the browser');
    await refresh();
    expect(page().querySelector('[role="alert"]')?.textContent).toBe('The sign-in was cancelled in the browser');
    expect(document.activeElement).toBe(button('Continue with Google'));
    harness.fixture.nativeElement.remove();
  });

  it('leaves the focus alone when it is elsewhere as the state changes', async () => {
    await show(unmanaged);
    document.body.appendChild(harness.fixture.nativeElement);
    const elsewhere = document.createElement('button');
    document.body.appendChild(elsewhere);
    fake.answers.set('start_oauth', null);
    (page().querySelector('button') as HTMLButtonElement).click();
    elsewhere.focus();
    await refresh();
    auth.cancelAuth();
    await refresh();
    expect(document.activeElement).toBe(elsewhere);
    elsewhere.remove();
    harness.fixture.nativeElement.remove();
  });

  it('retries a failed activation and shows the next failure', async () => {
    await show(company);
    fake.emit('auth-error', 'MSAL broker helper timed out after 60s');
    await refresh();
    (page().querySelector('[data-testid="login-retry-activation-btn"]') as HTMLButtonElement).click();
    await refresh();
    expect(view()).toEqual({ subtitle: setUp, error: null, actions: ['Activating this managed device'] });
    fake.last('retry_activation').reply.reject('Failed to launch MSAL broker helper: not found');
    await refresh();
    expect(view().error).toBe('Failed to launch MSAL broker helper: not found');
  });

  it('keeps the focus through a retried activation: on the heading while it runs, on the button when it fails', async () => {
    await show(company);
    document.body.appendChild(harness.fixture.nativeElement);
    // A failure nobody asked about leaves the focus where it is.
    fake.emit('auth-error', 'MSAL broker helper timed out after 60s');
    await refresh();
    expect(document.activeElement).toBe(document.body);
    const retry = () => page().querySelector<HTMLButtonElement>('[data-testid="login-retry-activation-btn"]')!;
    retry().focus();
    retry().click();
    await refresh();
    expect(document.activeElement).toBe(page().querySelector('h1'));
    fake.last('retry_activation').reply.reject('Failed to launch MSAL broker helper: not found');
    await refresh();
    expect(document.activeElement).toBe(retry());
    harness.fixture.nativeElement.remove();
  });
});
