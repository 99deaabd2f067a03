import type { grpc } from '@improbable-eng/grpc-web';

/** One program of a table: the bundle's URL of the file and its MD5 (32 lowercase hex digits). */
export interface ProgInfo {
  path: string;
  hash: string;
}

/** Programs by app name. */
export type ProgInfos = Record<string, ProgInfo>;

/** The options a generated gRPC-Web client class is constructed with. */
export interface ClientOptions {
  transport?: grpc.TransportFactory;
  debug?: boolean;
  metadata?: grpc.Metadata;
}

/** What the generated registry asks for on every call of an app's method. */
export interface ConnectRequest<C> {
  /** The registry's own programs by app name. */
  programs: ProgInfos;
  /** The permissions of the calling library. */
  permissions: readonly string[];
  /** The full name of the service, e.g. "quaven.chat.ChatService". */
  sname: string;
  /** The service's generated client class. */
  appclient: new (serviceHost: string, options?: ClientOptions) => C;
}

/** A connected client: an instance of `appclient` pointed at the endpoint. */
export type Connected<C> = C & {
  readonly serviceHost: string;
  options: ClientOptions & { metadata: grpc.Metadata };
};

/**
 * Connects a page to the app serving `sname`. This stand-in resolves at once
 * to a new `appclient` for the configured endpoint; it rejects when there is
 * no endpoint (outside a page, with nothing configured) or it is no http(s) URL.
 */
export declare function connectMyQApp<C>(proxyApps: ProgInfos, request: ConnectRequest<C>): Promise<Connected<C>>;

/** Settings of the stand-in, from window.QUAVEN_DEV or configure(). */
export interface DevProxyOptions {
  /** The gRPC-Web endpoint, e.g. "http://localhost:8080". Default: the page's own origin. */
  endpoint?: string;
  /** The HTTP transport of every client. Default: grpc.CrossBrowserHttpTransport({ withCredentials: true }). */
  transport?: grpc.TransportFactory;
  /** Metadata sent with every call, or a function of the service name that gives it. */
  metadata?: grpc.Metadata.ConstructorArg | ((sname: string) => grpc.Metadata.ConstructorArg);
  /** The clients' own debug logging. */
  debug?: boolean;
  /** Where the line per service goes (default console.info); false for none. */
  log?: false | ((line: string) => void);
}

/** Replaces the settings of window.QUAVEN_DEV; configure() or configure(null) goes back to them. */
export declare function configure(options?: DevProxyOptions | null): void;

/** One connection as recorded for tests and debugging. */
export interface Connection {
  proxyApps: ProgInfos;
  programs: ProgInfos;
  permissions: readonly string[];
  sname: string;
  endpoint: string;
  client: Connected<unknown>;
}

/** The most recent connections (up to 100), newest last. */
export declare const connections: readonly Connection[];

declare global {
  /** The stand-in's settings, set by the page before its first call. */
  var QUAVEN_DEV: DevProxyOptions | undefined;
}
