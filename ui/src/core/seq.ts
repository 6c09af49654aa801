// The sequence guard: a snapshot numbered at or below the highest one already
// accepted is late and must not be shown. Unnumbered snapshots (seq 0 or
// absent) are the page's own copies and always pass.

export class SequenceGuard {
  private last = 0;

  get lastSeq(): number {
    return this.last;
  }

  accept(snapshot: { seq?: number | null } | null | undefined): boolean {
    const s = typeof snapshot?.seq === "number" ? snapshot.seq : 0;
    if (s > 0 && s <= this.last) return false;
    if (s > this.last) this.last = s;
    return true;
  }
}
