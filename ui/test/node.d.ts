// The few Node file calls the build's icon-set check and the icon-set
// tests use; the page itself never reads files.
declare module "node:fs" {
  export function existsSync(path: string): boolean;
  export function readFileSync(path: string, encoding: "utf8"): string;
  export function writeFileSync(path: string, data: string): void;
}
