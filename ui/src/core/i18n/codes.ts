// The nine language codes, in the order the settings list shows them.
export const languageCodes = ["en", "uk", "de", "fr", "es", "it", "pt-BR", "nl", "pl"] as const;
export type LanguageCode = (typeof languageCodes)[number];
