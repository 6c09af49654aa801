// The serial chain of panel work: tasks run one at a time in the order they
// were queued; a failing task neither stops the chain nor is reported by it.

export type Task = () => Promise<unknown> | unknown;

export class ActionQueue {
  private chain: Promise<void> = Promise.resolve();
  private unfinished = 0;

  /** Appends a task; the returned promise settles when that task has run. */
  enqueue(task: Task): Promise<void> {
    this.unfinished++;
    const link = this.chain.then(async () => {
      try {
        await task();
      } catch {
        // Every task handles its own failures; the chain goes on.
      } finally {
        this.unfinished--;
      }
    });
    this.chain = link;
    return link;
  }

  /** Settles once every task queued so far has run. */
  idle(): Promise<void> {
    return this.chain;
  }

  /** How many queued tasks have not finished yet (the running one included). */
  pending(): number {
    return this.unfinished;
  }
}
