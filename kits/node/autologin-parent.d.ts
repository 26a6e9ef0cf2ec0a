import { EventEmitter } from 'node:events';

/** One command from the web page, as the program hands it over. */
export interface Command {
  /** The page's `auth` token. */
  auth: string;
  action: 'login' | 'connect' | 'disconnect';
  /** The connect value (commas included); empty for login and disconnect. */
  value: string;
}

export interface ParentOptions {
  /** Path of the program. */
  program: string;
  /**
   * Decides a command: only `true` approves. `signal` aborts when the verdict is no longer
   * wanted (deadline passed, program gone or stopping); a verdict after that is dropped.
   */
  onCommand(command: Command, signal: AbortSignal): boolean | Promise<boolean>;
  /** Deadline for a verdict; the command is refused when it passes. Default 8000 (< 10 s). */
  verdictTimeoutMs?: number;
  /** First delay before a restart, doubled after each quick failure. Default 500. */
  restartDelayMs?: number;
  /** Longest delay before a restart. Default 30000. */
  maxRestartDelayMs?: number;
  /** A run that ends sooner counts as a failed start. Default 30000. */
  quickRunMs?: number;
  /** Failed starts in a row before giving up. Default 5. */
  maxQuickFailures?: number;
  /** How long stop() waits after "exit" before it kills the program. Default 12000. */
  stopGraceMs?: number;
}

export interface ProgramExit {
  code: number | null;
  signal: NodeJS.Signals | null;
}

export declare class AutologinParent extends EventEmitter {
  constructor(options: ParentOptions);
  /** The port the program serves on; null while it is not serving. */
  readonly port: number | null;
  /** The program's process id while it runs. */
  readonly pid: number | undefined;
  /** Starts the program; it is restarted when it ends until stop() or 'gaveUp'. */
  start(): void;
  /** Refuses a waiting command, writes "exit", waits, kills after the grace period. */
  stop(): Promise<ProgramExit | null>;

  on(event: 'started', listener: (port: number) => void): this;
  on(event: 'unavailable', listener: (line: string) => void): this;
  on(event: 'log', listener: (line: string) => void): this;
  on(event: 'warning', listener: (message: string) => void): this;
  on(event: 'exit', listener: (code: number | null, signal: NodeJS.Signals | null) => void): this;
  on(event: 'restarting', listener: (delayMs: number) => void): this;
  on(event: 'gaveUp', listener: (reason: string) => void): this;
}

/** "CMD: AUTH,C,D,VALUE" as a Command; null for any other line. */
export declare function parseCommand(line: string): Command | null;
