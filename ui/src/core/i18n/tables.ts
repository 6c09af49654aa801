// The nine language tables together, keyed by language code, in the order
// the settings list shows them. The page itself loads one table at a time
// (see ../i18n.ts); this whole set is for the checks that compare them.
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
import { languageCodes, type LanguageCode } from "./codes";

export { languageCodes, type LanguageCode };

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
