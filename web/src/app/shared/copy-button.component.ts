import { ChangeDetectionStrategy, Component, DestroyRef, inject, input, signal } from '@angular/core';

/** A small icon button that puts one value on the clipboard. */
@Component({
  selector: 'pv-copy-button',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <button
      type="button"
      class="inline-flex h-6 w-6 shrink-0 items-center justify-center rounded-control border-0 bg-transparent p-0 text-icons-primary opacity-0 transition-opacity hover:bg-containers-dark-primary focus-visible:opacity-100 focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-borders-focus group-hover:opacity-100"
      [attr.aria-label]="caption()"
      [title]="caption()"
      (click)="onClick($event)"
    >
      <i aria-hidden="true" class="text-[12px] leading-none pi" [class.pi-copy]="!copied()" [class.pi-check]="copied()"></i>
    </button>
  `,
})
export class CopyButtonComponent {
  readonly value = input.required<string>();
  readonly label = input.required<string>();
  readonly copied = signal(false);
  private resetTimer: ReturnType<typeof setTimeout> | null = null;

  constructor() {
    inject(DestroyRef).onDestroy(() => {
      if (this.resetTimer !== null) clearTimeout(this.resetTimer);
      this.resetTimer = null;
    });
  }

  protected caption(): string {
    return this.copied() ? 'Copied' : `Copy ${this.label()}`;
  }

  async onClick(event: Event): Promise<void> {
    event.stopPropagation();
    try {
      await navigator.clipboard.writeText(this.value());
    } catch (error) {
      console.error('Clipboard write failed', error);
      return;
    }
    this.copied.set(true);
    if (this.resetTimer !== null) clearTimeout(this.resetTimer);
    this.resetTimer = setTimeout(() => {
      this.copied.set(false);
      this.resetTimer = null;
    }, 1500);
  }
}
