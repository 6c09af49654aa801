// The page's one road to the back end: commands through the host's script
// message handler, events through the one entry point the host calls. The
// commands and their arguments are the back end's own (contract.gen.ts).

import type {
  CommandCall,
  CommandName,
  EventName,
  EventPayload,
  HostAnswers,
  HostCall,
  HostCommand,
} from "../core/contract.gen";

interface HostHandler {
  postMessage(message: string): Promise<unknown>;
}

interface HostWindow {
  webkit?: { messageHandlers?: { tarvelo?: HostHandler } };
  __tarveloEvent?: (name: string, payload: unknown) => void;
}

export interface BackendEvent<K extends EventName = EventName> {
  event: K;
  payload: EventPayload[K];
}

export type EventHandler<K extends EventName = EventName> = (event: BackendEvent<K>) => void;

// Taken once, when the page script loads, and held for the life of the page:
// the engine may hand out a fresh handler object on a later lookup once the
// first one was collected, and the host marks the one it prepared for the page.
const pageHandler: HostHandler | undefined = (window as unknown as HostWindow).webkit?.messageHandlers?.tarvelo;

function host(): HostHandler | undefined {
  return pageHandler;
}

/** How many commands were sent so far, and how many of them still wait for their answer. */
export interface CommandTraffic {
  sent: number;
  unanswered: number;
}

const sentByName = new Map<CommandName | HostCommand, number>();
const traffic: CommandTraffic = { sent: 0, unanswered: 0 };

export function commandTraffic(): CommandTraffic {
  return { ...traffic };
}

/** How many times the command `cmd` was sent so far. */
export function timesSent(cmd: CommandName | HostCommand): number {
  return sentByName.get(cmd) ?? 0;
}

/**
 * Sends one command of the index with its arguments. Resolves with the
 * decoded answer; rejects with the back end's error text.
 */
export function invoke<T = unknown>(...call: CommandCall): Promise<T> {
  const [cmd, args] = call;
  return send<T>(cmd, args ?? {});
}

/** Sends one of the host's own commands, which the window's bridge answers itself. */
export function invokeHost<C extends HostCommand>(...call: HostCall<C>): Promise<HostAnswers[C]> {
  const [cmd, args] = call;
  return send<HostAnswers[C]>(cmd, args ?? {});
}

async function send<T>(cmd: CommandName | HostCommand, args: object): Promise<T> {
  const handler = host();
  if (!handler) throw new Error("The window's command bridge is not available");
  let reply: unknown;
  traffic.sent++;
  traffic.unanswered++;
  sentByName.set(cmd, (sentByName.get(cmd) ?? 0) + 1);
  try {
    reply = await handler.postMessage(JSON.stringify({ cmd, args }));
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  } finally {
    traffic.unanswered--;
  }
  if (typeof reply === "string") return (reply === "" ? null : JSON.parse(reply)) as T;
  return reply as T;
}

// Events that arrive before any handler for their name exists wait here, at
// most this many per name (the newest are kept).
const BUFFER_LIMIT = 256;

const handlers = new Map<string, Map<number, EventHandler>>();
const early = new Map<string, unknown[]>();
let nextCallback = 1;

function deliver(name: string, payload: unknown): void {
  const forName = handlers.get(name);
  if (!forName || forName.size === 0) {
    const queue = early.get(name) ?? [];
    queue.push(payload);
    if (queue.length > BUFFER_LIMIT) queue.shift();
    early.set(name, queue);
    return;
  }
  for (const handler of [...forName.values()]) {
    try {
      // The host sends each name with the payload the event table gives it.
      handler({ event: name, payload } as BackendEvent);
    } catch (e) {
      console.error(`event ${name}:`, e);
    }
  }
}

/** Installs the entry point the host calls for every event. */
export function installEventEntry(): void {
  (window as unknown as HostWindow).__tarveloEvent = deliver;
}

/**
 * Registers a handler for a back-end event and subscribes with the host; the
 * payload's type is the one the back end's event table gives that name.
 * Events of that name that arrived earlier are handed over at once.
 * Yields the function that removes the registration again.
 */
export async function listen<K extends EventName>(name: K, handler: EventHandler<K>): Promise<() => Promise<void>> {
  const id = nextCallback++;
  let forName = handlers.get(name);
  if (!forName) {
    forName = new Map();
    handlers.set(name, forName);
  }
  forName.set(id, handler as EventHandler);
  const waiting = early.get(name);
  if (waiting) {
    early.delete(name);
    for (const payload of waiting) deliver(name, payload);
  }
  const eventId = await invokeHost("plugin:event|listen", {
    event: name,
    target: { kind: "Any" },
    handler: id,
  });
  return async () => {
    handlers.get(name)?.delete(id);
    await invokeHost("plugin:event|unlisten", { event: name, eventId });
  };
}
