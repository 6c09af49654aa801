import type { TextKey } from "./en";

export type { TextKey };

/** One language's table: every key of the English table, each a text. */
export type Texts = { readonly [K in TextKey]: string };
