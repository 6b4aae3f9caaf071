import { ChangeDetectionStrategy, Component, computed, inject } from '@angular/core';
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
const spinner = 'size-6 animate-spin rounded-full border-2 border-buttons-primary/20 border-t-buttons-primary';

@Component({
  selector: 'pv-login',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="flex w-full flex-col items-center justify-center gap-6 rounded-card bg-containers-light px-10 py-12 shadow-card">
      <div class="flex w-full flex-col gap-1 text-center">
        <h1 class="typography-heading-2 text-text-headings">Welcome to plovanti Varn</h1>
        <p class="typography-body text-text-body">
          {{ showActivation() ? 'Setting up this managed device' : 'Sign in to activate this device' }}
        </p>
      </div>
      @if (auth.authError()) {
        <p class="typography-body text-text-error">{{ auth.authError() }}</p>
      }
      @if (showActivation()) {
        @if (auth.authError()) {
          <button
            type="button"
            data-testid="login-retry-activation-btn"
            [class]="primaryButton + ' w-full'"
            (click)="onRetryActivation()"
          >
            Retry activation
          </button>
        } @else {
          <div class="flex w-full flex-col items-center gap-2">
            <div role="status" aria-label="Activating this managed device" [class]="spinner"></div>
            <p class="typography-small text-text-secondary">Activating this device...</p>
          </div>
        }
      } @else if (auth.authenticating()) {
        <div class="flex w-full flex-col items-center gap-2">
          <div role="status" aria-label="Waiting for browser sign-in" [class]="spinner"></div>
          <div class="flex w-full flex-col items-center gap-1">
            <p class="typography-small text-text-secondary">Waiting for browser sign-in...</p>
            <button type="button" [class]="textButton" (click)="onCancel()">Cancel</button>
          </div>
        </div>
      } @else {
        <div class="flex w-full gap-2">
          <button type="button" [class]="primaryButton + ' min-w-0 flex-1'" (click)="onLogin('google')">
            <img src="/assets/icons/google.svg" alt="" aria-hidden="true" class="h-4 w-4 shrink-0" />
            <span>Continue with Google</span>
          </button>
          <button type="button" [class]="outlineButton + ' min-w-0 flex-1'" (click)="onLogin('microsoft')">
            <img src="/assets/icons/microsoft.svg" alt="" aria-hidden="true" class="h-4 w-4 shrink-0" />
            <span>Log-in with Microsoft</span>
          </button>
        </div>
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

  protected readonly primaryButton = primaryButton;
  protected readonly outlineButton = outlineButton;
  protected readonly textButton = textButton;
  protected readonly spinner = spinner;

  async onLogin(provider: 'google' | 'microsoft'): Promise<void> {
    await this.auth.startOAuth(provider);
  }

  onCancel(): void {
    this.auth.cancelAuth();
  }

  async onRetryActivation(): Promise<void> {
    await this.auth.retryActivation();
  }
}
