// The command line: telling "cd" from a shell command, and the history of
// entered lines walked with the arrow keys.

export type CommandLine = { kind: "cd"; path: string } | { kind: "shell"; command: string } | null;

/** What an entered line asks for; null for a blank line. Only a lower-case "cd" word changes folder. */
export function parseCommandLine(text: string): CommandLine {
  const line = text.trim();
  if (line === "") return null;
  if (line === "cd") return { kind: "cd", path: "" };
  const m = /^cd\s+([\s\S]+)$/.exec(line);
  if (m) return { kind: "cd", path: (m[1] ?? "").trim() };
  return { kind: "shell", command: line };
}

/** Entered lines, oldest first, and a cursor from 0 to the length (the place after the newest). */
export class CommandHistory {
  private readonly lines: string[] = [];
  private at = 0;

  get length(): number {
    return this.lines.length;
  }

  get cursor(): number {
    return this.at;
  }

  add(line: string): void {
    this.lines.push(line);
    this.at = this.lines.length;
  }

  /** The line for the field after ArrowUp, or null when the field stays as it is. */
  up(): string | null {
    if (this.at === 0) return null;
    this.at -= 1;
    return this.lines[this.at] ?? "";
  }

  /** The line for the field after ArrowDown; empty at the end of the history. */
  down(): string {
    if (this.at < this.lines.length) this.at += 1;
    return this.lines[this.at] ?? "";
  }
}
