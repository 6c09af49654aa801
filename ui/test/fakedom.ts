// A very small stand-in for the page's elements, enough for the dialog
// modules: ids, hidden, text, values, classes, clicks and focus.

type Listener = (e: { target: unknown; stopPropagation(): void }) => void;

export class FakeEl {
  hidden = false;
  textContent = "";
  value = "";
  checked = false;
  disabled = false;
  alt = "";
  src = "";
  title = "";
  type = "";
  className = "";
  readonly dataset: Record<string, string> = {};
  readonly style: Record<string, string> & { removeProperty(name: string): void };
  readonly classes = new Set<string>();
  readonly children: FakeEl[] = [];
  parent: FakeEl | null = null;
  private listeners = new Map<string, Listener[]>();
  private ownId: string;
  constructor(
    readonly doc: FakeDoc,
    readonly tag: string,
    id = "",
  ) {
    this.ownId = id;
    const style: Record<string, string> = {};
    this.style = Object.assign(style, {
      removeProperty: (name: string) => void delete style[name],
    }) as FakeEl["style"];
  }
  get classList() {
    const c = this.classes;
    return {
      add: (n: string) => void c.add(n),
      remove: (n: string) => void c.delete(n),
      contains: (n: string) => c.has(n),
      toggle: (n: string, on?: boolean) => {
        const want = on ?? !c.has(n);
        if (want) c.add(n);
        else c.delete(n);
        return want;
      },
    };
  }
  append(...els: FakeEl[]): void {
    for (const el of els) {
      el.parent = this;
      this.children.push(el);
      if (el.id) this.doc.ids.set(el.id, el);
    }
  }
  /** An id given to an element in the page is found by getElementById. */
  get id(): string {
    return this.ownId;
  }
  set id(value: string) {
    if (this.doc.ids.get(this.ownId) === this) this.doc.ids.delete(this.ownId);
    this.ownId = value;
    if (value && this.parent) this.doc.ids.set(value, this);
  }
  after(el: FakeEl): void {
    this.parent?.append(el);
  }
  remove(): void {
    const siblings = this.parent?.children;
    siblings?.splice(siblings.indexOf(this), 1);
    this.parent = null;
    if (this.doc.ids.get(this.ownId) === this) this.doc.ids.delete(this.ownId);
  }
  replaceChildren(...els: FakeEl[]): void {
    for (const el of this.children.splice(0)) el.parent = null;
    this.append(...els);
  }
  /** "tag" or "tag[data-key]". */
  querySelectorAll(selector: string): FakeEl[] {
    const [, tag, data] = /^(\w+)(?:\[data-(\w+)\])?$/.exec(selector) ?? [];
    const out: FakeEl[] = [];
    const walk = (el: FakeEl) => {
      for (const c of el.children) {
        if (c.tag === tag && (!data || c.dataset[data] !== undefined)) out.push(c);
        walk(c);
      }
    };
    walk(this);
    return out;
  }
  contains(other: FakeEl | null): boolean {
    for (let el = other; el; el = el.parent) if (el === this) return true;
    return false;
  }
  getBoundingClientRect(): { width: number; height: number } {
    return { width: 190, height: 240 };
  }
  closest(sel: string): FakeEl | null {
    for (let el: FakeEl | null = this; el; el = el.parent) {
      if (sel === "button" && el.tag === "button") return el;
      if (sel === "[data-choice]" && el.dataset.choice) return el;
      if (sel === "button[data-act]" && el.tag === "button" && el.dataset.act) return el;
    }
    return null;
  }
  addEventListener(type: string, fn: Listener): void {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), fn]);
  }
  click(): void {
    let stopped = false;
    const event = { target: this, stopPropagation: () => void (stopped = true) };
    for (let el: FakeEl | null = this; el && !stopped; el = el.parent) {
      for (const fn of el.listeners.get("click") ?? []) fn(event);
    }
  }
  /** Runs this element's own listeners of one event type. */
  fire(type: string): void {
    for (const fn of this.listeners.get(type) ?? []) fn({ target: this, stopPropagation: () => undefined });
  }
  focus(): void {
    this.doc.activeElement = this;
  }
  blur(): void {
    if (this.doc.activeElement === this) this.doc.activeElement = null;
  }
  select(): void {
    this.doc.selected = this;
  }
  readonly attributes = new Map<string, string>();
  setAttribute(name: string, value: string): void {
    this.attributes.set(name, value);
  }
  removeAttribute(name: string): void {
    this.attributes.delete(name);
    if (name === "src") this.src = "";
  }
}

export class FakeDoc {
  readonly ids = new Map<string, FakeEl>();
  private listeners = new Map<string, Listener[]>();
  addEventListener(type: string, fn: Listener): void {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), fn]);
  }
  /** Runs the document's own listeners of one event type for a target. */
  dispatch(type: string, target: FakeEl): void {
    for (const fn of this.listeners.get(type) ?? []) fn({ target, stopPropagation: () => undefined });
  }
  activeElement: FakeEl | null = null;
  selected: FakeEl | null = null;
  getElementById(id: string): FakeEl | null {
    return this.ids.get(id) ?? null;
  }
  /** No selector reaches past ids here. */
  querySelector(): FakeEl | null {
    return null;
  }
  createElement(tag: string): FakeEl {
    return new FakeEl(this, tag);
  }
  el(tag: string, id: string, parent?: FakeEl): FakeEl {
    const el = new FakeEl(this, tag, id);
    if (parent) parent.append(el);
    else this.ids.set(id, el);
    return el;
  }
}

/** The overlay with the prompt and the viewer, as the page has them. */
export function installFakePage(): FakeDoc {
  const doc = new FakeDoc();
  const veil = doc.el("div", "veil");
  const viewer = doc.el("div", "viewer", veil);
  viewer.hidden = true;
  for (const [tag, id] of [
    ["span", "viewerTitle"],
    ["span", "viewerMeta"],
    ["input", "viewerFind"],
    ["pre", "viewerBody"],
    ["img", "viewerImage"],
    ["iframe", "viewerFrame"],
    ["button", "viewerSize"],
    ["button", "viewerClose"],
  ])
    doc.el(tag!, id!, viewer);
  const prompt = doc.el("div", "prompt", veil);
  prompt.hidden = true;
  for (const [tag, id] of [
    ["h3", "promptTitle"],
    ["p", "promptBody"],
    ["input", "promptInput"],
  ])
    doc.el(tag!, id!, prompt);
  const extras = doc.el("div", "promptExtras", prompt);
  const l1 = doc.el("label", "", extras);
  const preserve = doc.el("input", "promptPreserve", l1);
  preserve.checked = true;
  doc.el("span", "promptPreserveLbl", l1);
  doc.el("label", "", extras);
  const prog = doc.el("div", "promptProg", extras);
  doc.el("i", "promptBar", prog);
  doc.el("div", "promptList", prompt);
  doc.el("div", "promptErr", prompt);
  const choices = doc.el("div", "promptChoices", prompt);
  for (const c of ["overwrite", "skip", "rename", "all"]) {
    const b = doc.el("button", `choice-${c}`, choices);
    b.dataset.choice = c;
  }
  doc.el("button", "promptCancel", prompt);
  doc.el("button", "promptOk", prompt);
  const info = doc.el("div", "info");
  info.hidden = true;
  doc.el("h3", "infoTitle", info);
  doc.el("p", "infoBody", info);
  doc.el("button", "infoClose", info);
  (globalThis as unknown as { document: unknown }).document = doc;
  (globalThis as unknown as { Element: unknown }).Element = FakeEl;
  (globalThis as unknown as { requestAnimationFrame: unknown }).requestAnimationFrame = (fn: () => void) =>
    setTimeout(fn, 0);
  return doc;
}
