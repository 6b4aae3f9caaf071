import { Component, ElementRef, inject } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { Router, RouterOutlet, provideRouter } from '@angular/router';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { followNavigation, pageTitle } from './page-focus';

describe('pageTitle', () => {
  it.each([
    ['/login', 'Sign in — plovanti Varn'],
    ['/login?forced=1', 'Sign in — plovanti Varn'],
    ['/dashboard', 'Dashboard — plovanti Varn'],
    ['/activity', 'Activity — plovanti Varn'],
    ['/presence-detections', 'Presence detection history — plovanti Varn'],
    ['/settings#top', 'Settings — plovanti Varn'],
    ['/loginx', 'plovanti Varn'],
    ['/', 'plovanti Varn'],
  ])('%s is titled "%s"', (url, title) => {
    expect(pageTitle(url)).toBe(title);
  });
});

@Component({ template: '<p>Intro</p><h2>Activity</h2><button type="button">Show payload</button>' })
class WithHeading {}

@Component({ template: '<p>Intro</p><a>no address</a><button type="button">See all</button>' })
class WithoutHeading {}

@Component({ imports: [RouterOutlet], template: '<button type="button">Outside</button><router-outlet />' })
class Host {
  constructor() {
    const host = inject<ElementRef<HTMLElement>>(ElementRef).nativeElement;
    followNavigation(() => host);
  }
}

describe('followNavigation', () => {
  beforeEach(() => {
    TestBed.configureTestingModule({
      providers: [
        provideRouter([
          { path: 'activity', component: WithHeading },
          { path: 'dashboard', component: WithoutHeading },
        ]),
      ],
    });
  });
  afterEach(() => TestBed.resetTestingModule());

  it('names every page, and after the first navigation focuses its heading or else its first control', async () => {
    const fixture = TestBed.createComponent(Host);
    document.body.appendChild(fixture.nativeElement);
    const router = TestBed.inject(Router);
    const go = async (url: string) => {
      await router.navigateByUrl(url);
      await fixture.whenStable();
    };
    const outside = (fixture.nativeElement as HTMLElement).querySelector('button')!;
    outside.focus();

    await go('/activity');
    expect(document.title).toBe('Activity — plovanti Varn');
    expect(document.activeElement).toBe(outside);

    await go('/dashboard');
    expect(document.title).toBe('Dashboard — plovanti Varn');
    expect(document.activeElement?.textContent).toBe('See all');

    await go('/activity');
    const heading = document.activeElement as HTMLElement;
    expect([heading.tagName, heading.textContent, heading.getAttribute('tabindex')]).toEqual(['H2', 'Activity', '-1']);
    fixture.nativeElement.remove();
  });
});
