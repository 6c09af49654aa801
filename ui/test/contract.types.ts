// Checks the compiler makes, not Vitest: `tsc` (the page's build and
// `make check`) fails when a line marked @ts-expect-error compiles. They show
// that the page cannot name a command, a key, an action or an event the back
// end's tables do not hold.
import type { ActionId } from "../src/core/actions";
import type { Invoke, PanelView } from "../src/core/contract.gen";
import type { Dispatcher } from "../src/app/dispatcher";
import type { invokeHost, listen } from "../src/dom/bridge";
import type { ViewOutcome } from "../src/dom/viewer";

export function commands(invoke: Invoke): void {
  // @ts-expect-error a command the index does not hold
  void invoke("panel_mkdirs", { side: "left", gen: 1, name: "a" });
  // @ts-expect-error a key the command reads is missing
  void invoke("panel_mkdir", { side: "left", name: "a" });
  // @ts-expect-error a key of the wrong type
  void invoke("panel_up", { side: "left", gen: "3" });
  // @ts-expect-error a key the command does not read
  void invoke("panel_root", { side: "left", path: "/" });
  // @ts-expect-error the arguments of a command that reads keys
  void invoke("panel_root");
  // @ts-expect-error a record argument with a field of the wrong type
  void invoke("hotlist_save", { items: [{ type: "folder", path: 7 }] });
  // Optional keys may be left out or null; a command without keys takes none.
  void invoke("panel_set_cursor", { side: "left", name: "a", index: null });
  void invoke("hotlist_add", { side: "left" });
  void invoke("snapshot");
}

export function actions(run: (id: ActionId) => void, dispatcher: Dispatcher): void {
  // @ts-expect-error no action has this id
  run("select-maks");
  // @ts-expect-error a menu item the menu's entry runs itself is no action
  run("check-updates");
  // @ts-expect-error a menu item the menu bar shows disabled is no action
  run("pack");
  dispatcher.runAction("select-mask");
  // The menu's entry takes any text: ids arrive in events.
  dispatcher.runMenuCommand("no-such-item");
}

export function events(on: typeof listen): void {
  // @ts-expect-error an event the back end does not send
  void on("listings", () => undefined);
  // @ts-expect-error a key the event's payload does not carry
  void on("settings-kept", (e) => e.payload.path);
  // @ts-expect-error a payload of another type than the event's
  void on("ui-scale", (e) => e.payload satisfies number);
  // The payload is typed by the event's name.
  void on("mount-question", (e) => e.payload.id satisfies number);
  void on("listing", (e) => e.payload.left.path satisfies string);
}

export function texts(invoke: Invoke, view: PanelView, outcome: ViewOutcome): void {
  // @ts-expect-error a side the back end has no text for
  void invoke("panel_root", { side: "up" });
  // @ts-expect-error a sort column the back end has no text for
  void invoke("panel_set_sort", { side: "left", column: "extension", gen: 1, focusIndex: 0 });
  // @ts-expect-error a layout the back end has no text for
  void invoke("panel_set_layout", { side: "left", layout: "columns" });
  // @ts-expect-error a transfer action the back end has no text for
  void invoke("panel_transfer_start", {
    side: "left",
    gen: 1,
    dest: "/",
    moveItems: false,
    preserve: false,
    name: "a",
    choices: [{ name: "a", action: "replace" }],
  });
  // @ts-expect-error a key the view does not carry
  void view.focus_knd;
  // @ts-expect-error a kind no focus row has
  void (view.focus_kind === "folder");
  // @ts-expect-error a kind the viewer is never given
  void (outcome.kind === "picture");
}

export function host(call: typeof invokeHost): void {
  // @ts-expect-error a listen without the handler it is for
  void call("plugin:event|listen", { event: "x", target: { kind: "Any" } });
  // @ts-expect-error a listen answers the listener's number
  const id: Promise<string> = call("plugin:event|listen", { event: "x", target: { kind: "Any" }, handler: 1 });
  void id;
  void call("plugin:window|start_dragging");
}
