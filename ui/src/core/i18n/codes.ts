// The nine language codes, in the order the settings list shows them.
export const languageCodes = ["en", "uk", "de", "fr", "es", "it", "pt-BR", "nl", "pl"] as const;
export type LanguageCode = (typeof languageCodes)[number];

/** Each language's own name for itself, in the order of the codes. */
const ownNames: Readonly<Record<LanguageCode, string>> = {
  en: "English",
  uk: "Українська",
  de: "Deutsch",
  fr: "Français",
  es: "Español",
  it: "Italiano",
  "pt-BR": "Português (Brasil)",
  nl: "Nederlands",
  pl: "Polski",
};

/**
 * The settings list's language names as every table but the English one
 * holds them: each language by its own name. Spread into a table where its
 * keys stand, so that the table keeps the English key order.
 */
export const ownNameTexts = Object.fromEntries(
  languageCodes.map((code) => [`settings.language.${code}`, ownNames[code]]),
) as { readonly [C in LanguageCode as `settings.language.${C}`]: string };
