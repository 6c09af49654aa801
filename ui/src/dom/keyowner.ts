// Which part of the page has the keys. The key handler routes a key by its
// target, and a text field of the page keeps the keys it is typed into; so a
// popup, dialog or menu that opens while the command line or the filter
// field has the focus (a menu accelerator can open one there) takes the focus
// from that field, and when it closes the keys go back to the active panel.

function isTextField(node: Element | null): boolean {
  const tag = node?.tagName;
  return (
    tag === "INPUT" ||
    tag === "TEXTAREA" ||
    tag === "SELECT" ||
    (node as HTMLElement | null)?.isContentEditable === true
  );
}

/** Takes the focus from a text field outside `owner`, so the keys reach the key handler. */
export function takeKeys(owner: Element | null): void {
  const focused = document.activeElement as HTMLElement | null;
  if (focused && isTextField(focused) && !owner?.contains(focused)) focused.blur();
}

/**
 * Hands the keys to the active panel's list once `closed` is hidden, unless
 * the user has moved on to a text field outside it.
 */
export function giveKeysToPanels(closed: Element | null): void {
  const focused = document.activeElement;
  if (isTextField(focused) && !closed?.contains(focused)) return;
  document.querySelector<HTMLElement>(".pane.active .list")?.focus({ preventScroll: true });
}
