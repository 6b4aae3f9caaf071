import { DestroyRef, Injector, afterNextRender, inject } from '@angular/core';
import { NavigationEnd, Router } from '@angular/router';

const productName = 'plovanti Varn';

const pageNames: [prefix: string, name: string][] = [
  ['/login', 'Sign in'],
  ['/dashboard', 'Dashboard'],
  ['/activity', 'Activity'],
  ['/presence-detections', 'Presence detection history'],
  ['/settings', 'Settings'],
];

/** The document title for a router URL: the page's name, then the product's. */
export function pageTitle(url: string): string {
  const path = url.split(/[?#]/, 1)[0];
  const page = pageNames.find(([prefix]) => path === prefix || path.startsWith(prefix + '/'));
  return page ? `${page[1]} — ${productName}` : productName;
}

const focusable = 'a[href], button, input, select, textarea, [tabindex]:not([tabindex="-1"])';

/** Moves the focus to a page's heading, or to its first control when it has none. */
export function focusPage(page: Element | null): void {
  if (!page) return;
  const heading = page.querySelector<HTMLElement>('h1, h2');
  if (heading) {
    if (!heading.hasAttribute('tabindex')) heading.setAttribute('tabindex', '-1');
    heading.focus();
    return;
  }
  page.querySelector<HTMLElement>(focusable)?.focus();
}

/**
 * Names the page in the document title after every navigation and, after every one but the
 * first, gives the focus to the new page: the control that led there is usually gone, and the
 * focus would otherwise fall back to the document. The window's first page keeps the focus
 * where the window put it.
 */
export function followNavigation(outletHost: () => Element | null): void {
  const router = inject(Router);
  const injector = inject(Injector);
  let first = true;
  const subscription = router.events.subscribe((event) => {
    if (!(event instanceof NavigationEnd)) return;
    document.title = pageTitle(event.urlAfterRedirects);
    if (first) {
      first = false;
      return;
    }
    afterNextRender(() => focusPage(outletHost()?.querySelector('router-outlet')?.nextElementSibling ?? null), {
      injector,
    });
  });
  inject(DestroyRef).onDestroy(() => subscription.unsubscribe());
}
