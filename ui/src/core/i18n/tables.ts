// The nine language tables, keyed by language code, in the order the
// settings list shows them.
import { en } from "./en";
import { uk } from "./uk";
import { de } from "./de";
import { fr } from "./fr";
import { es } from "./es";
import { it } from "./it";
import { ptBR } from "./pt-BR";
import { nl } from "./nl";
import { pl } from "./pl";
import type { Texts } from "./types";

export const languageCodes = ["en", "uk", "de", "fr", "es", "it", "pt-BR", "nl", "pl"] as const;
export type LanguageCode = (typeof languageCodes)[number];

export const tables: Readonly<Record<LanguageCode, Texts>> = {
  en,
  uk,
  de,
  fr,
  es,
  it,
  "pt-BR": ptBR,
  nl,
  pl,
};
