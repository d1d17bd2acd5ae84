// Keyboard focus for the modal dialogs: the focus moves into a dialog when it opens, Tab and
// Shift+Tab go round inside it while it is open, and the control that opened it gets the focus
// back when it closes. The overlays all share one stacking level, so when two are open the one
// later in the document is drawn on top, and that one holds the focus.
import type { Action } from 'svelte/action';

export interface DialogFocusOptions {
  // A selector for what takes the focus on opening; the dialog element itself when absent
  // (it needs a tabindex of -1 then).
  initial?: string;
}

const TABBABLE = [
  'a[href]',
  'button:not(:disabled)',
  'input:not(:disabled):not([type="hidden"])',
  'select:not(:disabled)',
  'textarea:not(:disabled)',
  '[tabindex]',
  '[contenteditable="true"]',
].join(',');

// Elements that Tab stops at, in document order.
export function tabStops(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (el) => el.tabIndex >= 0 && !el.closest('[inert]') && (el.checkVisibility?.() ?? true),
  );
}

const openDialogs: HTMLElement[] = [];

function topmost(): HTMLElement | undefined {
  let top: HTMLElement | undefined;
  for (const node of openDialogs) {
    if (!top || top.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_FOLLOWING) top = node;
  }
  return top;
}

export const dialogFocus: Action<HTMLElement, DialogFocusOptions | undefined> = (node, options) => {
  const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  let backwards = false;

  function focusInitial() {
    const initial = options?.initial ? node.querySelector<HTMLElement>(options.initial) : null;
    (initial ?? node).focus();
  }

  function focusEdge(last: boolean) {
    const stops = tabStops(node);
    const target = last ? stops[stops.length - 1] : stops[0];
    (target ?? node).focus();
  }

  // Only the wrap at either end is ours; the browser moves between the stops in between.
  function onkeydown(event: KeyboardEvent) {
    if (event.key !== 'Tab' || event.defaultPrevented || topmost() !== node) return;
    backwards = event.shiftKey;
    const stops = tabStops(node);
    const active = document.activeElement;
    const at = stops.indexOf(active as HTMLElement);
    const leaving =
      stops.length === 0 ||
      !node.contains(active) ||
      (at < 0 && active === node) ||
      (backwards ? at === 0 : at === stops.length - 1);
    if (!leaving) return;
    // From outside, or from the dialog element, Tab enters at the first stop and Shift+Tab at
    // the last; from either end it goes round to the other.
    event.preventDefault();
    focusEdge(backwards);
  }

  // Whatever still gets the focus outside (a stop the list above missed, a script) sends it
  // back in, at the end the user was heading for.
  function onfocusin(event: FocusEvent) {
    if (topmost() !== node || node.contains(event.target as Node)) return;
    focusEdge(backwards);
  }

  openDialogs.push(node);
  document.addEventListener('keydown', onkeydown, true);
  document.addEventListener('focusin', onfocusin);
  if (topmost() === node) focusInitial();

  return {
    update(next) {
      options = next;
    },
    destroy() {
      openDialogs.splice(openDialogs.indexOf(node), 1);
      document.removeEventListener('keydown', onkeydown, true);
      document.removeEventListener('focusin', onfocusin);
      // The dialog's own focus was lost with it; focus that the user has since put elsewhere stays.
      const active = document.activeElement;
      const lost = !active || active === document.body || node.contains(active);
      if (lost && opener && opener !== document.body && opener.isConnected) opener.focus();
    },
  };
};
