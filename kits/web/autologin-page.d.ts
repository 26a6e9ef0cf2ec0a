export declare const HOST: string;
export declare const PORTS: readonly number[];
export declare const DEFAULT_TIMEOUT_MS: number;

/** From the site's own server, which holds the secret. */
export interface Signed {
  auth: string;
  time: string;
  sig: string;
}

/** `{ connect: value }`, `{ disconnect: true }`, or `{}` to log in only. */
export type AutologinCommand = { connect: string } | { disconnect: true } | Record<string, never>;

export interface SendOptions {
  /** Default HOST. */
  host?: string;
  /** Tried in order; default PORTS. */
  ports?: readonly number[];
  /** For the whole call, permission prompt included; default DEFAULT_TIMEOUT_MS. */
  timeoutMs?: number;
  /** Aborts the call; it then rejects with the signal's reason. */
  signal?: AbortSignal;
  fetch?: typeof fetch;
  permissions?: Pick<Permissions, 'query'>;
}

export interface Verdict {
  /** True only for the answer {"status":"OK"}. */
  approved: boolean;
  /** The program's answer as it came. */
  answer: string;
  port: number;
}

export type AutologinErrorCode = 'invalid' | 'not-running' | 'blocked' | 'refused' | 'timed-out';

export declare class AutologinError extends Error {
  readonly name: 'AutologinError';
  readonly code: AutologinErrorCode;
  /** The HTTP status, for 'refused' (400 or 429). */
  readonly status?: number;
}

export declare function sendCommand(signed: Signed, command?: AutologinCommand,
                                    options?: SendOptions): Promise<Verdict>;

/** What keeps `value` from travelling raw in the request body, or null. */
export declare function valueProblem(value: string): string | null;

/** The browser's permission to call this computer; 'unknown' where it has none. */
export declare function localAccessState(
    permissions?: Pick<Permissions, 'query'>): Promise<PermissionState | 'unknown'>;
