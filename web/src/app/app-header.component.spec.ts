import { Component } from '@angular/core';
import { ComponentFixture, TestBed } from '@angular/core/testing';
import { Router, provideRouter } from '@angular/router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeKorvel, flush, settle } from '../testing/fake-korvel';
import { AppHeaderComponent, headerVariant } from './app-header.component';
import { AuthService } from './auth.service';
import type { MdmEnrollment } from './payloads/types';

@Component({ template: '' })
class Blank {}

describe('headerVariant', () => {
  it.each([
    ['/', 'full'],
    ['/dashboard', 'full'],
    ['/settings', 'full'],
    ['/login', 'compact'],
    ['/login?forced=1', 'back'],
    ['/login?forced=0', 'back'],
    ['/login?x=forced', 'back'],
    ['/activity', 'back'],
    ['/presence-detections', 'back'],
  ])('%s gives %s', (url, variant) => {
    expect(headerVariant(url)).toBe(variant);
  });
});

const devices: Record<string, MdmEnrollment> = {
  unmanaged: { managed: false, enrolled: true, authMode: null },
  user: { managed: true, enrolled: true, authMode: 'user' },
  company: { managed: true, enrolled: true, authMode: 'company' },
  unknownMode: { managed: true, enrolled: true, authMode: null },
};

describe('AppHeaderComponent', () => {
  let fake: FakeKorvel;
  let fixture: ComponentFixture<AppHeaderComponent>;
  let router: Router;
  let element: HTMLElement;

  beforeEach(() => {
    fake = new FakeKorvel().install();
    fake.answers.set('get_presence_detections', []);
    TestBed.configureTestingModule({ providers: [provideRouter([{ path: '**', component: Blank }])] });
    router = TestBed.inject(Router);
  });
  afterEach(() => {
    TestBed.resetTestingModule();
    fake.uninstall();
    vi.restoreAllMocks();
  });

  async function render(device: keyof typeof devices, email: string | null, url = '/dashboard') {
    fake.answers.set('is_authenticated', true);
    fake.answers.set('get_mdm_enrollment', devices[device]);
    fake.answers.set('get_session_user', { email });
    const auth = TestBed.inject(AuthService);
    await Promise.all([auth.checkSession(), auth.loadMdmEnrollment()]);
    await router.navigateByUrl(url);
    fixture = TestBed.createComponent(AppHeaderComponent);
    element = fixture.nativeElement as HTMLElement;
    await settle();
    await fixture.whenStable();
    return auth;
  }

  const q = (selector: string) => element.querySelector<HTMLElement>(selector);
  const menuButton = () => q('button[aria-label="Account menu"]')!;
  const items = () => [...element.querySelectorAll('[role="menuitem"]')].map((i) => i.textContent!.trim());
  const identity = () => q('nav[aria-label="Account"] > span')?.textContent?.trim() ?? null;

  async function openMenu() {
    menuButton().click();
    await fixture.whenStable();
  }

  async function press(init: KeyboardEventInit) {
    document.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, ...init }));
    await fixture.whenStable();
  }

  it.each([
    ['unmanaged', 'a@example.com', 'a@example.com', ['Activity', 'Open logs', 'Log out']],
    ['unmanaged', null, null, ['Activity', 'Open logs', 'Log out']],
    ['user', 'u@example.com', 'u@example.com', ['Activity', 'Open logs']],
    ['company', null, 'Anonymous session', ['Activity', 'Open logs']],
    ['company', 'p@example.com', 'p@example.com', ['Activity', 'Open logs', 'Log out']],
    ['unknownMode', null, null, ['Activity', 'Open logs']],
  ] as const)('on a %s device with e-mail %s shows %s and %j', async (device, email, label, menu) => {
    await render(device, email);
    expect(identity()).toBe(label);
    await openMenu();
    expect(items()).toEqual(menu);
  });

  it('cuts a long e-mail address and keeps it whole in the tooltip', async () => {
    const email = 'a.very.long.address.for.someone@subdomain.example.com';
    await render('unmanaged', email);
    const span = q('nav span')!;
    expect(span.title).toBe(email);
    expect(span.classList).toContain('truncate');
    expect(span.classList).toContain('max-w-[200px]');
  });

  it.each([
    ['/login', 'compact'],
    ['/login?forced=1', 'back'],
    ['/activity', 'back'],
  ])('on %s shows the %s variant without the account area', async (url, variant) => {
    await render('unmanaged', 'a@example.com', url);
    expect(q('nav')).toBeNull();
    if (variant === 'back') {
      expect(q('a')!.textContent!.trim()).toBe('Dashboard');
      expect(q('a')!.getAttribute('href')).toBe('/dashboard');
      expect(q('img')).toBeNull();
    } else {
      expect(q('header')!.classList).toContain('justify-center');
      expect(q('a[aria-label="Go to dashboard"] img')!.getAttribute('src')).toBe('/assets/logo/plovanti-varn.png');
    }
  });

  it('opens and closes the menu by button, outside click, inside click and Escape', async () => {
    await render('unmanaged', null);
    expect(menuButton().getAttribute('aria-expanded')).toBe('false');
    await openMenu();
    expect(menuButton().getAttribute('aria-expanded')).toBe('true');
    q('[role="menu"]')!.click();
    await fixture.whenStable();
    expect(q('[role="menu"]')).not.toBeNull();
    await openMenu();
    expect(q('[role="menu"]')).toBeNull();
    await openMenu();
    document.body.click();
    await fixture.whenStable();
    expect(q('[role="menu"]')).toBeNull();
    await openMenu();
    await press({ key: 'Escape', shiftKey: true });
    expect(q('[role="menu"]')).not.toBeNull();
    await press({ key: 'Escape' });
    expect(q('[role="menu"]')).toBeNull();
  });

  it('gives the focus back to the menu button when Escape closes the menu, and only then', async () => {
    await render('unmanaged', null);
    await openMenu();
    q('[role="menuitem"]')!.focus();
    expect(document.activeElement?.getAttribute('role')).toBe('menuitem');
    await press({ key: 'Escape' });
    expect(q('[role="menu"]')).toBeNull();
    expect(document.activeElement).toBe(menuButton());

    // With the menu closed, Escape leaves the focus where it is.
    const link = q('a[aria-label="Go to dashboard"]')!;
    link.focus();
    await press({ key: 'Escape' });
    expect(document.activeElement).toBe(link);
  });

  describe('by keyboard', () => {
    const focused = () => document.activeElement?.textContent?.trim() ?? document.activeElement?.getAttribute('aria-label');
    async function key(target: Element, key: string) {
      target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      await fixture.whenStable();
    }
    /** Rendered into the document, where elements can take the focus. */
    async function shown(device: keyof typeof devices) {
      await render(device, null);
      document.body.appendChild(element);
    }

    it('opens from its button onto the first or the last item and walks the items round', async () => {
      await shown('unmanaged');
      await key(menuButton(), 'ArrowUp');
      expect(focused()).toBe('Log out');
      await press({ key: 'Escape' });
      await key(menuButton(), 'ArrowDown');
      expect(focused()).toBe('Activity');
      const walk: [string, string][] = [
        ['ArrowDown', 'Open logs'],
        ['ArrowDown', 'Log out'],
        ['ArrowDown', 'Activity'],
        ['ArrowUp', 'Log out'],
        ['Home', 'Activity'],
        ['End', 'Log out'],
        ['x', 'Log out'],
      ];
      for (const [name, expected] of walk) {
        await key(document.activeElement!, name);
        expect([name, focused()]).toEqual([name, expected]);
      }
      // A click from the keyboard (Enter or Space on the button) opens onto the first item too.
      await press({ key: 'Escape' });
      menuButton().click();
      await fixture.whenStable();
      expect(focused()).toBe('Activity');
      element.remove();
    });

    it('closes when the focus leaves the account area, and stays open while it moves inside', async () => {
      await shown('unmanaged');
      await openMenu();
      menuButton().focus();
      await fixture.whenStable();
      expect(q('[role="menu"]')).not.toBeNull();
      q('[role="menuitem"]')!.focus();
      q('a[aria-label="Go to dashboard"]')!.focus();
      await fixture.whenStable();
      expect(q('[role="menu"]')).toBeNull();
      element.remove();
    });

    // "Activity" and "Log out" lead to pages without the menu button; the new page takes the focus.
    it('gives the focus back to the menu button when "Open logs" closes the menu', async () => {
      fake.answers.set('open_logs', null);
      await shown('unmanaged');
      await openMenu();
      const chosen = q('[data-testid="account-menu-open-logs"]')!;
      chosen.focus();
      chosen.click();
      await fixture.whenStable();
      expect(document.activeElement).toBe(menuButton());
      element.remove();
    });
  });

  it('toggles "User login" with the shortcut only in company mode', async () => {
    await render('company', null);
    await press({ key: 'U', ctrlKey: true, shiftKey: true });
    await openMenu();
    expect(items()).toEqual(['Activity', 'Open logs', 'User login']);
    await press({ key: 'U', ctrlKey: true, shiftKey: true, altKey: true });
    expect(items()).toEqual(['Activity', 'Open logs', 'User login']);
    await press({ key: 'U', metaKey: true, shiftKey: true });
    expect(items()).toEqual(['Activity', 'Open logs']);
    await press({ key: 'U', metaKey: true, ctrlKey: true, shiftKey: true });
    expect(items()).toEqual(['Activity', 'Open logs']);

    await press({ key: 'u', ctrlKey: true, shiftKey: true });
    q('[data-testid="account-menu-user-login"]')!.click();
    await settle();
    expect(router.url).toBe('/login?forced=1');
  });

  it.each(['unmanaged', 'user'] as const)('ignores the shortcut on a %s device', async (device) => {
    await render(device, null);
    await press({ key: 'U', ctrlKey: true, shiftKey: true });
    await openMenu();
    expect(items()).not.toContain('User login');
  });

  it('loads the user on full pages only, once per return to one', async () => {
    await render('unmanaged', 'a@example.com', '/login');
    expect(fake.count('get_session_user')).toBe(1);
    for (const url of ['/dashboard', '/settings', '/activity', '/presence-detections', '/dashboard']) {
      await router.navigateByUrl(url);
      await fixture.whenStable();
    }
    expect(fake.count('get_session_user')).toBe(3);
  });

  it('goes to the activity page from the menu', async () => {
    await render('unmanaged', null);
    await openMenu();
    (q('[role="menuitem"]') as HTMLButtonElement).click();
    await settle();
    expect(router.url).toBe('/activity');
    expect(q('[role="menu"]')).toBeNull();
  });

  it('reports a failed "open_logs" only on the console', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await render('unmanaged', null);
    fake.failures.set('open_logs', 'unknown path');
    await openMenu();
    q('[data-testid="account-menu-open-logs"]')!.click();
    await settle();
    expect(fake.count('open_logs')).toBe(1);
    expect(errors).toHaveBeenCalledWith('Failed to open logs', 'unknown path');
    expect(q('[role="menu"]')).toBeNull();
  });

  it('logs a failed sign-out after the page went to the login page', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const auth = await render('unmanaged', 'a@example.com');
    fake.failures.set('logout', 'Failed to delete refresh token: locked');
    await openMenu();
    [...element.querySelectorAll<HTMLElement>('[role="menuitem"]')].at(-1)!.click();
    await settle();
    expect(errors).toHaveBeenCalledWith('Logout encountered an error', 'Failed to delete refresh token: locked');
    expect(router.url).toBe('/login');
    expect(auth.authError()).toBe('Failed to delete refresh token: locked');
  });
});
