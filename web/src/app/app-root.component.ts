import { ChangeDetectionStrategy, Component, ElementRef, inject, signal, viewChild } from '@angular/core';
import { RouterOutlet } from '@angular/router';
import { AppHeaderComponent } from './app-header.component';
import { invoke } from './korvel/globals';
import { followNavigation } from './page-focus';

@Component({
  selector: 'pv-root',
  imports: [RouterOutlet, AppHeaderComponent],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="mx-auto flex min-h-screen max-w-[720px] flex-col p-[88px] max-[720px]:max-w-[576px] max-[720px]:px-4 max-[720px]:py-6">
      <pv-app-header class="block" [class.mb-6]="nav()?.isCompact() === true" [class.mb-4]="nav()?.isCompact() !== true" />
      <main>
        <router-outlet />
      </main>
      @if (version()) {
        <footer class="mt-auto pt-4 text-center">
          <span class="typography-small text-text-inactive">v{{ version() }}</span>
        </footer>
      }
    </div>
  `,
})
export class AppRootComponent {
  readonly nav = viewChild(AppHeaderComponent);
  readonly version = signal<string | undefined>(undefined);

  constructor() {
    const host = inject<ElementRef<HTMLElement>>(ElementRef).nativeElement;
    followNavigation(() => host);
    void this.loadVersion();
  }

  async loadVersion(): Promise<void> {
    try {
      this.version.set(await invoke<string>('plugin:app|version'));
    } catch {
      // Outside the shell there is no version and so no footer.
    }
  }
}
