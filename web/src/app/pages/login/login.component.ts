import {
  ChangeDetectionStrategy,
  Component,
  type ElementRef,
  afterRenderEffect,
  computed,
  inject,
  viewChild,
} from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { ActivatedRoute } from '@angular/router';
import { map } from 'rxjs';
import { AuthService } from '../../auth.service';

const primaryButton =
  'typography-body-bold inline-flex cursor-pointer items-center justify-center gap-[7px] whitespace-nowrap rounded-control border border-buttons-primary bg-buttons-primary px-[13.25px] py-[10px] text-white transition-colors hover:border-buttons-primary-hover hover:bg-buttons-primary-hover focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-borders-focus';
const outlineButton =
  'typography-body-bold inline-flex cursor-pointer items-center justify-center gap-[7px] whitespace-nowrap rounded-control border border-borders-hover bg-transparent px-[13.25px] py-[10px] text-buttons-primary transition-colors hover:bg-buttons-primary/[0.06] focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-borders-focus';
const textButton =
  'typography-body-bold inline-flex cursor-pointer items-center justify-center gap-[7px] whitespace-nowrap rounded-control border-none bg-transparent px-[12.25px] py-[9px] text-buttons-primary transition-colors hover:bg-buttons-primary/[0.06] focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-borders-focus';
type ActionArea = 'retry' | 'activating' | 'waiting' | 'buttons';
type Provider = 'google' | 'microsoft';

const spinner = 'size-6 animate-spin rounded-full border-2 border-buttons-primary/20 border-t-buttons-primary';

@Component({
  selector: 'pv-login',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="flex w-full flex-col items-center justify-center gap-6 rounded-card bg-containers-light px-10 py-12 shadow-card">
      <div class="flex w-full flex-col gap-1 text-center">
        <h1 #heading tabindex="-1" class="typography-heading-2 text-text-headings">Welcome to plovanti Varn</h1>
        <p class="typography-body text-text-body">
          {{ showActivation() ? 'Setting up this managed device' : 'Sign in to activate this device' }}
        </p>
      </div>
      @if (auth.authError()) {
        <p role="alert" class="typography-body text-text-error wrap-anywhere">{{ auth.authError() }}</p>
      }
      @switch (actionArea()) {
        @case ('retry') {
          <button
            #retry
            type="button"
            data-testid="login-retry-activation-btn"
            [class]="primaryButton + ' w-full'"
            (click)="onRetryActivation()"
          >
            Retry activation
          </button>
        }
        @case ('activating') {
          <div role="status" aria-label="Activating this managed device" class="flex w-full flex-col items-center gap-2">
            <div aria-hidden="true" [class]="spinner"></div>
            <p class="typography-small text-text-secondary">Activating this device...</p>
          </div>
        }
        @case ('waiting') {
          <div class="flex w-full flex-col items-center gap-1">
            <div role="status" aria-label="Waiting for browser sign-in" class="flex w-full flex-col items-center gap-2">
              <div aria-hidden="true" [class]="spinner"></div>
              <p class="typography-small text-text-secondary">Waiting for browser sign-in...</p>
            </div>
            <button #cancel type="button" [class]="textButton" (click)="onCancel()">Cancel</button>
          </div>
        }
        @default {
          <!-- Side by side while both labels fit, stacked when they do not. -->
          <div class="flex w-full flex-wrap gap-2">
            <button #google type="button" [class]="primaryButton + ' flex-1'" (click)="onLogin('google')">
              <img src="/assets/icons/google.svg" alt="" aria-hidden="true" class="h-4 w-4 shrink-0" />
              <span>Continue with Google</span>
            </button>
            <button #microsoft type="button" [class]="outlineButton + ' flex-1'" (click)="onLogin('microsoft')">
              <img src="/assets/icons/microsoft.svg" alt="" aria-hidden="true" class="h-4 w-4 shrink-0" />
              <span>Log-in with Microsoft</span>
            </button>
          </div>
        }
      }
    </div>
  `,
})
export class LoginComponent {
  protected readonly auth = inject(AuthService);
  private readonly route = inject(ActivatedRoute);

  readonly forced = toSignal(this.route.queryParamMap.pipe(map((params) => params.get('forced') === '1')), {
    initialValue: this.route.snapshot.queryParamMap.get('forced') === '1',
  });
  readonly showActivation = computed(() => this.auth.managed() && !this.forced());
  /** Which of the action area's states shows; see the template. */
  readonly actionArea = computed<ActionArea>(() => {
    if (this.showActivation()) return this.auth.authError() ? 'retry' : 'activating';
    return this.auth.authenticating() ? 'waiting' : 'buttons';
  });

  private readonly heading = viewChild.required<ElementRef<HTMLElement>>('heading');
  private readonly retry = viewChild<ElementRef<HTMLElement>>('retry');
  private readonly cancel = viewChild<ElementRef<HTMLElement>>('cancel');
  private readonly google = viewChild<ElementRef<HTMLElement>>('google');
  private readonly microsoft = viewChild<ElementRef<HTMLElement>>('microsoft');
  /** The sign-in button last used, which gets the focus back after Cancel or a failure. */
  private provider: Provider = 'google';
  private acted = false;

  protected readonly primaryButton = primaryButton;
  protected readonly outlineButton = outlineButton;
  protected readonly textButton = textButton;
  protected readonly spinner = spinner;

  constructor() {
    // A state change of the action area after the user's action removes the control just used.
    // When the focus went with it (or rests on the heading it was handed to meanwhile), it goes
    // on to the control that now stands in its place. Changes nobody asked for move nothing.
    let shown: ActionArea | undefined;
    afterRenderEffect(() => {
      const area = this.actionArea();
      const before = shown;
      shown = area;
      if (!this.acted || before === undefined || before === area) return;
      const active = document.activeElement;
      if (active && active !== document.body && active !== this.heading().nativeElement) return;
      this.focusTarget(area)?.nativeElement.focus();
    });
  }

  private focusTarget(area: ActionArea): ElementRef<HTMLElement> | undefined {
    switch (area) {
      case 'retry':
        return this.retry();
      case 'activating':
        return this.heading();
      case 'waiting':
        return this.cancel();
      case 'buttons':
        return this.provider === 'google' ? this.google() : this.microsoft();
    }
  }

  async onLogin(provider: Provider): Promise<void> {
    this.provider = provider;
    this.acted = true;
    await this.auth.startOAuth(provider);
  }

  onCancel(): void {
    this.acted = true;
    this.auth.cancelAuth();
  }

  async onRetryActivation(): Promise<void> {
    this.acted = true;
    await this.auth.retryActivation();
  }
}
