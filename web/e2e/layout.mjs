// Layout faults measured from the elements' rectangles: sideways scrolling, content spilling out
// of a box that does not clip it, boxes leaving the window, and siblings drawn over each other.

/** Runs in the page; answers one line per fault. */
export function layoutFaults() {
  const slack = 0.5;
  const faults = [];
  const root = document.documentElement;
  const width = root.clientWidth;
  const describe = (e) => {
    const text = (e.getAttribute('aria-label') ?? e.textContent ?? '').trim().replace(/\s+/g, ' ').slice(0, 40);
    return `${e.tagName.toLowerCase()}${e.className && typeof e.className === 'string' ? `.${e.className.split(/\s+/).slice(0, 3).join('.')}` : ''} "${text}"`;
  };
  const shown = (e) => {
    const r = e.getBoundingClientRect();
    const style = getComputedStyle(e);
    return r.width > 0 && r.height > 0 && style.visibility !== 'hidden' && style.display !== 'contents';
  };
  // Inside a clipping box, what is cut off is meant to be (a truncated text, a scrolled block).
  const clipped = (e) => {
    for (let a = e.parentElement; a && a !== root; a = a.parentElement) {
      if (getComputedStyle(a).overflowX !== 'visible') return true;
    }
    return false;
  };
  if (root.scrollWidth > width) faults.push(`page scrolls sideways: ${root.scrollWidth} px in ${width} px`);
  const elements = [...document.querySelectorAll('pv-root *')].filter(shown);
  for (const e of elements) {
    const r = e.getBoundingClientRect();
    const style = getComputedStyle(e);
    // A rotating spinner's box turns with it; the box itself stays put.
    if (style.animationName !== 'none') continue;
    if (!clipped(e) && (r.left < -slack || r.right > width + slack)) {
      faults.push(`${describe(e)} leaves the window: ${Math.round(r.left)}..${Math.round(r.right)} of ${width}`);
    }
    if (style.display !== 'inline' && style.overflowX === 'visible' && e.scrollWidth > e.clientWidth + 1 && !clipped(e)) {
      faults.push(`${describe(e)} spills out: ${e.scrollWidth} px of content in ${e.clientWidth} px`);
    }
  }
  for (const parent of [document.querySelector('pv-root'), ...elements]) {
    const children = [...parent.children].filter(
      (c) => shown(c) && !['absolute', 'fixed'].includes(getComputedStyle(c).position) && getComputedStyle(c).animationName === 'none',
    );
    for (let i = 0; i < children.length; i++) {
      const a = children[i].getBoundingClientRect();
      for (let j = i + 1; j < children.length; j++) {
        const b = children[j].getBoundingClientRect();
        const x = Math.min(a.right, b.right) - Math.max(a.left, b.left);
        const y = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        if (x > slack && y > slack) faults.push(`${describe(children[i])} overlaps ${describe(children[j])}`);
      }
    }
  }
  return faults;
}

/** The window sizes checked, as the page's layout sees them: zoom shrinks the CSS viewport. */
export const reflowSizes = [
  { name: '800x600', width: 800, height: 600, scale: 1 },
  { name: '640x480', width: 640, height: 480, scale: 1 },
  { name: '800x600 at 150 %', width: 533, height: 400, scale: 1.5 },
  { name: '800x600 at 200 %', width: 400, height: 300, scale: 2 },
  { name: '800x600 at device scale 2', width: 800, height: 600, scale: 2 },
];
