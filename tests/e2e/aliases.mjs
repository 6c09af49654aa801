// The short names the end-to-end files give the harness's page helpers,
// written once. Each name asks the app that `current()` answers at the time
// of the call, so a file whose app starts later, or that starts another one,
// keeps its names:
//   const { press, shown, text } = pageAliases(() => app);
export function pageAliases(current) {
  return {
    press: (...chord) => current().press(...chord),
    rows: (side) => current().rows(side),
    cursorName: (side) => current().cursorName(side),
    cursorTo: (side, name) => current().cursorTo(side, name),
    shown: (id) => current().shown(id),
    text: (id) => current().text(id),
    promptOpen: () => current().promptOpen(),
    focusPanel: () => current().focusPanel(),
    // The side of the active pane; null while neither is.
    activeSide: () => current().exec(`return document.querySelector('.pane.active')?.dataset.side ?? null;`),
  };
}
