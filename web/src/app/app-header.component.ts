import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  type ElementRef,
  Injector,
  afterNextRender,
  computed,
  effect,
  inject,
  signal,
  untracked,
  viewChild,
} from '@angular/core';
import { NavigationEnd, Router, RouterLink } from '@angular/router';
import { AuthService } from './auth.service';
import { IpcBridgeService } from './ipc-bridge.service';

export type HeaderVariant = 'back' | 'compact' | 'full';

export function headerVariant(url: string): HeaderVariant {
  if (url.startsWith('/login')) return url.includes('forced') ? 'back' : 'compact';
  if (url.startsWith('/activity') || url.startsWith('/presence-detections')) return 'back';
  return 'full';
}

const insetFocusRing =
  'focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-[-2px] focus-visible:outline-borders-focus';

@Component({
  selector: 'pv-app-header',
  imports: [RouterLink],
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: {
    '(document:click)': 'closeMenu()',
    '(document:keydown.escape)': 'onEscape()',
    '(document:keydown.control.shift.u)': 'onToggleUserLogin()',
    '(document:keydown.meta.shift.u)': 'onToggleUserLogin()',
  },
  template: `
    @if (variant() === 'back') {
      <header class="flex w-full items-center">
        <a
          routerLink="/dashboard"
          class="typography-body-bold inline-flex items-center gap-[7px] rounded-control py-[5px] text-buttons-primary no-underline hover:no-underline focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-borders-focus"
        >
          <i aria-hidden="true" class="pi pi-arrow-left text-[14px] leading-none"></i>
          <span>Dashboard</span>
        </a>
      </header>
    } @else {
      <header class="flex w-full items-center gap-1" [class.justify-center]="isCompact()">
        <a
          routerLink="/dashboard"
          aria-label="Go to dashboard"
          class="flex min-w-0 items-center gap-1 rounded-control text-inherit no-underline hover:no-underline focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-4 focus-visible:outline-borders-focus max-[720px]:min-w-max"
          [class.flex-1]="!isCompact()"
          [class.shrink-0]="isCompact()"
        >
          <img src="/assets/logo/plovanti-varn.png" alt="plovanti Varn" class="block h-auto w-[178px] shrink-0" />
        </a>
        @if (variant() === 'full' && auth.authenticated()) {
          <nav (focusout)="onFocusOut($event)" aria-label="Account" class="relative ml-1 flex min-w-0 shrink-0 items-center gap-2 max-[720px]:shrink">
            @if (auth.showUserIdentity() && auth.userEmail()) {
              <span class="typography-body min-w-0 max-w-[200px] truncate text-text-secondary" [title]="auth.userEmail()">{{
                auth.userEmail()
              }}</span>
            } @else if (companyAuthMode()) {
              <span data-testid="account-anonymous-session" class="typography-body min-w-0 shrink-0 text-text-secondary"
                >Anonymous session</span
              >
            }
            <button
              #menuButton
              type="button"
              aria-haspopup="menu"
              aria-label="Account menu"
              [attr.aria-expanded]="menuOpen() ? 'true' : 'false'"
              class="inline-flex h-9 w-9 shrink-0 items-center justify-center rounded-full border-0 bg-transparent p-0 transition-opacity hover:opacity-90 focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-borders-focus"
              (click)="toggleMenu($event)"
              (keydown)="onButtonKeydown($event)"
            >
              <img src="/assets/icons/avatar.svg" alt="" aria-hidden="true" class="block h-9 w-9 shrink-0" />
            </button>
            @if (menuOpen()) {
              <div
                #panel
                role="menu"
                class="absolute right-0 top-full z-10 mt-1 flex min-w-[168px] flex-col overflow-hidden rounded-card border border-borders-dark bg-containers-light py-1 shadow-card"
                (click)="$event.stopPropagation()"
                (keydown)="onMenuKeydown($event)"
              >
                <button type="button" role="menuitem" tabindex="-1" [class]="plainItem" (click)="onActivity()">
                  <i aria-hidden="true" class="pi pi-list text-base leading-none text-text-secondary"></i>Activity
                </button>
                <button
                  type="button"
                  role="menuitem"
                  tabindex="-1"
                  data-testid="account-menu-open-logs"
                  [class]="plainItem"
                  (click)="onOpenLogs()"
                >
                  <i aria-hidden="true" class="pi pi-folder-open text-base leading-none text-text-secondary"></i>Open logs
                </button>
                @if (companyAuthMode() && inForcedUserSession()) {
                  <button type="button" role="menuitem" tabindex="-1" [class]="accentItem" (click)="onLogout()">
                    <i aria-hidden="true" class="pi pi-sign-out text-base leading-none"></i>Log out
                  </button>
                } @else if (companyAuthMode() && userLoginVisible()) {
                  <button
                    type="button"
                    role="menuitem"
                    tabindex="-1"
                    data-testid="account-menu-user-login"
                    [class]="accentItem"
                    (click)="onUserLogin()"
                  >
                    <i aria-hidden="true" class="pi pi-sign-in text-base leading-none"></i>User login
                  </button>
                }
                @if (!auth.managed()) {
                  <button type="button" role="menuitem" tabindex="-1" [class]="accentItem" (click)="onLogout()">
                    <i aria-hidden="true" class="pi pi-sign-out text-base leading-none"></i>Log out
                  </button>
                }
              </div>
            }
          </nav>
        }
      </header>
    }
  `,
})
export class AppHeaderComponent {
  protected readonly auth = inject(AuthService);
  private readonly router = inject(Router);
  private readonly korvel = inject(IpcBridgeService);

  readonly menuOpen = signal(false);
  private readonly menuButton = viewChild<ElementRef<HTMLButtonElement>>('menuButton');
  private readonly panel = viewChild<ElementRef<HTMLElement>>('panel');
  private readonly injector = inject(Injector);
  readonly userLoginVisible = signal(false);
  readonly currentUrl = signal(this.router.url);

  readonly companyAuthMode = computed(() => this.auth.managed() && this.auth.mdmAuthMode() === 'company');
  readonly inForcedUserSession = computed(() => this.companyAuthMode() && !!this.auth.userEmail());
  readonly variant = computed(() => headerVariant(this.currentUrl()));
  readonly isCompact = computed(() => this.variant() === 'compact');

  protected readonly plainItem = `typography-body inline-flex w-full items-center gap-2 border-0 bg-transparent px-3 py-2 text-left text-text-body transition-colors hover:bg-containers-dark-primary ${insetFocusRing}`;
  protected readonly accentItem = `typography-body-bold inline-flex w-full items-center gap-2 border-0 bg-transparent px-3 py-2 text-left text-buttons-primary transition-colors hover:bg-buttons-primary/[0.06] ${insetFocusRing}`;

  constructor() {
    const subscription = this.router.events.subscribe((event) => {
      if (event instanceof NavigationEnd) this.currentUrl.set(event.urlAfterRedirects);
    });
    // The header lives as long as the page; tidy up anyway for tests that destroy it.
    inject(DestroyRef).onDestroy(() => subscription.unsubscribe());

    // Load the signed-in user whenever a full page shows while signed in.
    effect(() => {
      const authenticated = this.auth.authenticated();
      const variant = authenticated ? this.variant() : undefined;
      if (authenticated && variant === 'full') untracked(() => void this.auth.loadSessionUser());
    });
  }

  toggleMenu(event: Event): void {
    event.stopPropagation();
    if (this.menuOpen()) this.menuOpen.set(false);
    else this.openMenu('first');
  }

  closeMenu(): void {
    this.menuOpen.set(false);
  }

  onEscape(): void {
    if (!this.menuOpen()) return;
    this.menuOpen.set(false);
    // The panel goes with the focused item in it; without this the focus would drop to the body.
    this.menuButton()?.nativeElement.focus();
  }

  onButtonKeydown(event: KeyboardEvent): void {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    this.openMenu(event.key === 'ArrowDown' ? 'first' : 'last');
  }

  onMenuKeydown(event: KeyboardEvent): void {
    const items = this.items();
    const at = items.indexOf(document.activeElement as HTMLElement);
    const last = items.length - 1;
    const next: Record<string, number> = {
      ArrowDown: at < 0 || at === last ? 0 : at + 1,
      ArrowUp: at <= 0 ? last : at - 1,
      Home: 0,
      End: last,
    };
    if (!Object.hasOwn(next, event.key) || items.length === 0) return;
    event.preventDefault();
    items[next[event.key]].focus();
  }

  /** Tab or a click elsewhere takes the focus out: the panel must not stay over what has it now. */
  onFocusOut(event: FocusEvent): void {
    const to = event.relatedTarget;
    if (!this.menuOpen() || !(to instanceof Node)) return;
    if (!(event.currentTarget as Element).contains(to)) this.menuOpen.set(false);
  }

  private openMenu(focus: 'first' | 'last'): void {
    this.menuOpen.set(true);
    afterNextRender(
      () => {
        const items = this.items();
        (focus === 'first' ? items[0] : items.at(-1))?.focus();
      },
      { injector: this.injector },
    );
  }

  private items(): HTMLElement[] {
    const panel = this.panel()?.nativeElement;
    return panel ? [...panel.querySelectorAll<HTMLElement>('[role="menuitem"]')] : [];
  }

  /** Closes the menu from one of its items, keeping the focus off the document's body. */
  private closeFromItem(): void {
    if (this.panel()?.nativeElement.contains(document.activeElement)) this.menuButton()?.nativeElement.focus();
    this.menuOpen.set(false);
  }

  onToggleUserLogin(): void {
    if (this.companyAuthMode()) this.userLoginVisible.update((visible) => !visible);
  }

  onUserLogin(): void {
    this.closeFromItem();
    void this.router.navigate(['/login'], { queryParams: { forced: 1 } });
  }

  onActivity(): void {
    this.closeFromItem();
    void this.router.navigateByUrl('/activity');
  }

  async onOpenLogs(): Promise<void> {
    this.closeFromItem();
    try {
      await this.korvel.invoke('open_logs');
    } catch (reason) {
      console.error('Failed to open logs', reason);
    }
  }

  async onLogout(): Promise<void> {
    this.closeFromItem();
    try {
      await this.auth.logout();
    } catch (reason) {
      console.error('Logout encountered an error', reason);
    }
  }
}

