import { ChangeDetectionStrategy, Component } from '@angular/core';

// Placeholder until the page itself is built.
@Component({
  selector: 'pv-login',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="flex w-full flex-col gap-6 rounded-card bg-containers-light p-4 shadow-card">
      <h1 class="typography-heading-2 text-text-headings">Sign in</h1>
    </div>
  `,
})
export class LoginComponent {}
