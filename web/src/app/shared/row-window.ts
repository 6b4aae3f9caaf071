import {
  DestroyRef,
  Directive,
  type DoCheck,
  type EmbeddedViewRef,
  type OnDestroy,
  type Signal,
  TemplateRef,
  ViewContainerRef,
  afterRenderEffect,
  computed,
  inject,
  input,
  signal,
  untracked,
} from '@angular/core';

export interface RowRange {
  start: number;
  end: number;
}

/** Rows drawn beyond each edge of the viewport, in pixels, so a scroll rarely shows a gap. */
const overscan = 400;
/**
 * After a jump past every drawn row (a drag of the scroll bar), only the viewport is drawn: rows
 * beyond it would be thrown away at the next frame. The margin comes back once the scroll has
 * rested this long.
 */
const restAfterJump = 150;
/** A row's height before any row has been measured (a collapsed activity row at 800 × 600). */
const firstEstimate = 76;

/**
 * Windowed rendering of a long list in the document's own scroll. Only the rows near the
 * viewport are in the DOM; the list's padding stands in for the others, sized from each row's
 * measured height, or the height of the shortest drawn row for rows never drawn. Rows keep their
 * measured height by key, so an expanded row far off screen still takes its room.
 *
 * Made in a component's injection context. The list element is handed over with `attach`.
 */
export class RowWindow<T> {
  private readonly heights = new Map<number, number>();
  private readonly drawn = new Map<Element, { key: number; height: number }>();
  private readonly layoutVersion = signal(0);
  private readonly viewport = signal({
    top: 0,
    bottom: typeof window === 'undefined' ? 600 : window.innerHeight,
    margin: overscan,
  });
  private resting: ReturnType<typeof setTimeout> | undefined;
  private estimate = firstEstimate;
  private gap = 8;
  private list: HTMLElement | undefined;
  private observer: ResizeObserver | undefined;
  private width = 0;
  /** The list's top in the document. Only what stands above it moves it, never a scroll. */
  private listTop = 0;

  /** Start offset of every row and, last, the list's full height plus one gap. */
  private readonly offsets = computed(() => {
    this.layoutVersion();
    const items = this.items();
    if (this.heights.size > 2 * items.length + 64) this.forgetGone(items);
    const offsets = new Float64Array(items.length + 1);
    for (let i = 0; i < items.length; i++) {
      offsets[i + 1] = offsets[i] + (this.heights.get(this.key(items[i])) ?? this.estimate) + this.gap;
    }
    return offsets;
  });

  readonly range: Signal<RowRange> = computed(
    () => {
      const offsets = this.offsets();
      const { top, bottom, margin } = this.viewport();
      const count = offsets.length - 1;
      const start = Math.min(count, Math.max(0, lastAtOrBefore(offsets, top - margin)));
      const end = Math.min(count, Math.max(start, lastAtOrBefore(offsets, bottom + margin) + 1));
      return { start, end };
    },
    { equal: (a, b) => a.start === b.start && a.end === b.end },
  );

  readonly rows = computed(() => {
    const { start, end } = this.range();
    return this.items().slice(start, end);
  });

  readonly paddingTop = computed(() => this.offsets()[this.range().start]);
  readonly paddingBottom = computed(() => {
    const offsets = this.offsets();
    return offsets[offsets.length - 1] - offsets[this.range().end];
  });

  constructor(
    private readonly items: Signal<readonly T[]>,
    readonly key: (item: T) => number,
  ) {
    const destroyRef = inject(DestroyRef);
    if (typeof window === 'undefined') return;
    const onScroll = () => this.readViewport();
    const onResize = () => this.resized();
    window.addEventListener('scroll', onScroll, { passive: true });
    window.addEventListener('resize', onResize, { passive: true });
    if (typeof ResizeObserver !== 'undefined') this.observer = new ResizeObserver((entries) => this.measured(entries));
    destroyRef.onDestroy(() => {
      window.removeEventListener('scroll', onScroll);
      window.removeEventListener('resize', onResize);
      this.observer?.disconnect();
      clearTimeout(this.resting);
    });
    // A new list or new heights move the rows and may move the page (a shorter page scrolls
    // back): read where the list now stands.
    afterRenderEffect({ read: () => {
      this.offsets();
      // Only the offsets are its trigger: not the viewport it reads, which every scroll moves.
      untracked(() => {
        this.measureListTop();
        this.readViewport();
      });
    } });
  }

  /** The list element, or nothing while it is not drawn. */
  attach(list: HTMLElement | undefined): void {
    if (list === this.list) return;
    if (this.list?.parentElement) this.observer?.unobserve(this.list.parentElement);
    this.list = list;
    if (!list) return;
    // What stands above the list sits in its parent: a change there resizes the parent.
    if (list.parentElement) this.observer?.observe(list.parentElement);
    this.measureListTop();
    const gap = parseFloat(getComputedStyle(list).rowGap);
    if (Number.isFinite(gap) && gap !== this.gap) {
      this.gap = gap;
      this.layoutVersion.update((v) => v + 1);
    }
    this.width = list.clientWidth;
    this.readViewport();
  }

  observe(row: Element, key: number): void {
    this.drawn.set(row, { key, height: this.heights.get(key) ?? this.estimate });
    this.observer?.observe(row);
  }

  unobserve(row: Element): void {
    this.drawn.delete(row);
    this.observer?.unobserve(row);
  }

  /** Drops the heights of rows the list no longer holds. */
  private forgetGone(items: readonly T[]): void {
    const present = new Set(items.map(this.key));
    for (const key of [...this.heights.keys()]) if (!present.has(key)) this.heights.delete(key);
  }

  private measureListTop(): void {
    if (this.list) this.listTop = this.list.getBoundingClientRect().top + window.scrollY;
  }

  /** Reads the scroll position only: a scroll frame forces no layout of its own. */
  private readViewport(): void {
    if (!this.list) return;
    const top = window.scrollY - this.listTop;
    const bottom = top + window.innerHeight;
    const current = this.viewport();
    if (current.top === top && current.bottom === bottom) return;
    const jumped = Math.abs(top - current.top) > bottom - top + 2 * current.margin;
    if (jumped) {
      clearTimeout(this.resting);
      this.resting = setTimeout(() => this.viewport.update((v) => ({ ...v, margin: overscan })), restAfterJump);
    }
    this.viewport.set({ top, bottom, margin: jumped ? 0 : overscan });
  }

  private measured(entries: ResizeObserverEntry[]): void {
    let changed = false;
    for (const entry of entries) {
      const row = this.drawn.get(entry.target);
      if (!row) {
        // The list's parent: what stands above the list may have changed. Layout is fresh here.
        if (entry.target === this.list?.parentElement) {
          const before = this.listTop;
          this.measureListTop();
          if (this.listTop !== before) this.readViewport();
        }
        continue;
      }
      const height = entry.borderBoxSize?.[0]?.blockSize ?? entry.target.getBoundingClientRect().height;
      row.height = height;
      // A first measurement that matches the estimate moves nothing.
      if ((this.heights.get(row.key) ?? this.estimate) !== height) changed = true;
      this.heights.set(row.key, height);
    }
    let shortest = Infinity;
    for (const row of this.drawn.values()) shortest = Math.min(shortest, row.height);
    if (Number.isFinite(shortest) && shortest > 0 && shortest !== this.estimate) {
      this.estimate = shortest;
      changed = true;
    }
    if (changed) this.layoutVersion.update((v) => v + 1);
  }

  private resized(): void {
    // Heights measured at another width no longer hold for rows that are not drawn.
    const width = this.list?.clientWidth ?? 0;
    if (width !== this.width) {
      this.width = width;
      const kept = new Set([...this.drawn.values()].map((row) => row.key));
      for (const key of [...this.heights.keys()]) if (!kept.has(key)) this.heights.delete(key);
      this.layoutVersion.update((v) => v + 1);
    }
    this.measureListTop();
    this.readViewport();
  }
}

/** Index of the last offset at or before `position` (0 when none is). */
function lastAtOrBefore(offsets: Float64Array, position: number): number {
  let low = 0;
  let high = offsets.length - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (offsets[mid] <= position) low = mid;
    else high = mid - 1;
  }
  return low;
}

interface RowContext<T> {
  $implicit: T;
  index: number;
}

interface DrawnRow<T> {
  key: number;
  view: EmbeddedViewRef<RowContext<T>>;
  element: Element;
}

/** Rows kept out of the DOM for reuse, at most: about two screenfuls. */
const poolSize = 32;

/**
 * Draws the rows of a `RowWindow`. A row that stays in the window keeps its elements (rows are
 * tracked by key), so an update touches only what changed; the elements of a row that leaves are
 * given to a row that enters. A fast scroll then changes texts instead of building and dropping
 * a screenful of elements every frame, garbage whose collection cost frames of 50 ms and more.
 * A row holding the focus is never given another entry: it goes.
 */
@Directive({ selector: '[pvWindowFor]' })
export class WindowForDirective<T> implements DoCheck, OnDestroy {
  readonly pvWindowForOf = input.required<readonly T[]>();
  readonly pvWindowForWindow = input.required<RowWindow<T>>();
  private readonly template = inject<TemplateRef<RowContext<T>>>(TemplateRef);
  private readonly container = inject(ViewContainerRef);
  private drawnRows: DrawnRow<T>[] = [];
  private readonly pool: DrawnRow<T>[] = [];
  private applied: readonly T[] | undefined;

  static ngTemplateContextGuard<T>(_directive: WindowForDirective<T>, context: unknown): context is RowContext<T> {
    return true;
  }

  ngDoCheck(): void {
    const rows = this.pvWindowForOf();
    if (rows === this.applied) return;
    this.applied = rows;
    this.apply(rows);
  }

  ngOnDestroy(): void {
    for (const row of this.pool) row.view.destroy();
    this.pool.length = 0;
  }

  private apply(rows: readonly T[]): void {
    const window = this.pvWindowForWindow();
    const keys = rows.map(window.key);
    const wanted = new Set(keys);
    const staying = new Map<number, DrawnRow<T>>();
    const free: DrawnRow<T>[] = [];
    const focused = typeof document === 'undefined' ? null : document.activeElement;
    for (const row of this.drawnRows) {
      if (wanted.has(row.key)) {
        staying.set(row.key, row);
        continue;
      }
      window.unobserve(row.element);
      if (focused && row.element.contains(focused)) this.container.remove(this.container.indexOf(row.view));
      else free.push(row);
    }
    const drawn: DrawnRow<T>[] = [];
    if (staying.size === 0) {
      // A jump: no row stays, and the free rows take the new entries where they stand.
      for (let i = 0; i < rows.length; i++) {
        const row = i < free.length ? free[i] : this.take(i);
        drawn.push(this.bind(row, rows[i], keys[i], i));
      }
      for (let i = free.length - 1; i >= rows.length; i--) this.release(free[i]);
    } else {
      for (let i = free.length - 1; i >= 0; i--) this.release(free[i]);
      for (let i = 0; i < rows.length; i++) {
        const kept = staying.get(keys[i]);
        if (kept) {
          kept.view.context.$implicit = rows[i];
          kept.view.context.index = i;
          if (this.container.indexOf(kept.view) !== i) this.container.move(kept.view, i);
          drawn.push(kept);
        } else {
          drawn.push(this.bind(this.take(i), rows[i], keys[i], i));
        }
      }
    }
    this.drawnRows = drawn;
  }

  /** A row at container index `at`: one from the pool, or one made anew. */
  private take(at: number): DrawnRow<T> {
    const pooled = this.pool.pop();
    if (pooled) {
      this.container.insert(pooled.view, at);
      return pooled;
    }
    const view = this.container.createEmbeddedView(this.template, { $implicit: undefined as T, index: at }, at);
    const element = view.rootNodes.find((node): node is Element => node instanceof Element);
    if (!element) throw new Error('pvWindowFor: a row needs an element');
    return { key: NaN, view, element };
  }

  private bind(row: DrawnRow<T>, item: T, key: number, index: number): DrawnRow<T> {
    row.view.context.$implicit = item;
    row.view.context.index = index;
    row.key = key;
    this.pvWindowForWindow().observe(row.element, key);
    return row;
  }

  /** Out of the DOM, into the pool while it has room. */
  private release(row: DrawnRow<T>): void {
    const at = this.container.indexOf(row.view);
    if (this.pool.length >= poolSize) {
      this.container.remove(at);
      return;
    }
    this.container.detach(at);
    this.pool.push(row);
  }
}
