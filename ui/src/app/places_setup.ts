// Wires the command palette, the hotlist and drive menus and the hotlist
// sheet to the page: the two callback records they reach the back end and
// the page's state through, and the hooks the key router and the
// dispatcher call.

import { invokeWithTimeout } from "../core/connectstate";
import { translate } from "../core/i18n";
import type { HotItem, VolumeChoice } from "../core/hotrows";
import type { PaletteSources } from "../core/palette_rank";
import { errorText, type Side } from "../core/view";
import {
  addCurrentFolder,
  closePopups,
  closeStep,
  installHotMenus,
  popupKey,
  popupsOpen,
  showDriveMenu,
  showHotMenu,
} from "../dom/hotmenu";
import { closePalette, installPalette, isPaletteOpen, paletteKey, togglePalette } from "../dom/palette";
import type { DialogHooks } from "./dispatcher";
import type { KeyHooks } from "./keys";
import type { ViewState } from "./state";
import type { HotlistAddStatus, Invoke } from "../core/contract.gen";

export interface PlacesSetup {
  state: ViewState;
  invoke: Invoke;
  toast(text: string, ms?: number): void;
  refreshActions(): void;
  /** Whether an action may run now (EnabledActions). */
  isEnabled(id: string): boolean;
  runMenuCommand(id: string): void;
  networkSharesOn(): boolean;
  /** The connect dialog, empty or busy with an address; does nothing until one is wired. */
  /** Opens a folder in a side through the back end and shows it there. */
  openFolderIn(side: Side, path: string): Promise<void>;
  promptConnect(side: Side): void;
  mountShare(side: Side, url: string): void;
}

const anchor = (side: Side, role: "pathline" | "volume") =>
  document.querySelector<HTMLElement>(`#pane-${side} [data-role=${role}]`);

export function installPlaces(s: PlacesSetup): { keyHooks: Partial<KeyHooks>; dialogs: Partial<DialogHooks> } {
  const listFailed = () => translate("toast.listFailed");
  // Panel work runs on the page's one queue; the caller still learns of a failure.
  const openQueued = (side: Side, path: string) =>
    new Promise<void>((resolve, reject) => {
      void s.state.enqueue(() => s.openFolderIn(side, path).then(resolve, reject));
    });
  installHotMenus({
    openPath: openQueued,
    addCurrent: async (side, name) => {
      const answer = await s.invoke<{ status?: HotlistAddStatus }>("hotlist_add", { side, name });
      return answer?.status ?? "";
    },
    save: async (items: HotItem[]) => void (await s.invoke("hotlist_save", { items })),
    remove: async (path) => void (await s.invoke("hotlist_remove", { path })),
    list: () => s.invoke("hotlist_list"),
    defaults: () => s.invoke("hotlist_defaults"),
    choosePath: async () => {
      const path = await s.invoke<string | null>("choose_folder_path");
      return typeof path === "string" && path !== "" ? path : null;
    },
    volumes: () => s.invoke<VolumeChoice[]>("volumes"),
    openVolume: (side, id) => s.state.enqueue(() => s.state.openVolume(side, id)),
    mountShare: (side, url) => s.mountShare(side, url),
    ejectVolume: async (id) => {
      try {
        await invokeWithTimeout(s.invoke, ["network_eject", { id }]);
      } catch (e) {
        s.toast(errorText(e, translate("toast.disconnectFailed")));
        throw e;
      }
    },
    promptConnect: (side) => s.promptConnect(side),
    activate: (side) => {
      s.state.setActiveSide(side);
      s.refreshActions();
    },
    toast: (text) => s.toast(text),
    pathOf: (side) => s.state.panes[side].view?.path ?? "",
    volumeOf: (side) => s.state.panes[side].view?.volume ?? "",
  });
  installPalette({
    sources: () => s.invoke<PaletteSources>("palette_sources"),
    enabled: (id, flag) => flag && s.isEnabled(id) && (id !== "connect-server" || s.networkSharesOn()),
    run: (id) => s.runMenuCommand(id),
    open: (side, path) => {
      openQueued(side, path).catch((e: unknown) => s.toast(errorText(e, listFailed())));
    },
    active: () => s.state.activeSide,
    toast: (text) => s.toast(text),
    onOpen: () => void closeStep(),
  });
  return {
    keyHooks: {
      togglePalette,
      paletteOpen: isPaletteOpen,
      paletteKey,
      closePalette,
      popupsOpen,
      popupKey,
      closePopupStep: closeStep,
    },
    dialogs: {
      togglePalette,
      openHotlistMenu: () => void showHotMenu(s.state.activeSide, anchor(s.state.activeSide, "pathline")),
      openDriveMenu: (side) => void showDriveMenu(side, anchor(side, "volume")),
      addCurrentFolder: (side) => void addCurrentFolder(side, anchor(side, "pathline")),
    },
  };
}

export { closePopups, showDriveMenu, showHotMenu };
