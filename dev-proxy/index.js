// Development stand-in for the platform's proxy package. Instead of asking
// the platform to connect to an app, it points each generated client
// straight at one gRPC-Web endpoint that the page configures, and logs what
// the page asked for.
// The package is CommonJS. Bundlers (webpack, Vite) hand over its exports
// object as the namespace itself, Node only as the namespace's default; a
// default import would be undefined under the bundlers, which read the
// package's __esModule mark.
import * as grpcWeb from '@improbable-eng/grpc-web';

const { grpc } = grpcWeb.grpc ? grpcWeb : grpcWeb.default;

const tag = '@quaven/proxy (development)';
const keepConnections = 100;

let configured = null;
const logged = new Set();

// The most recent connections, newest last: a development aid for tests and
// for looking at a page from its console.
export const connections = [];

// Replaces the settings the page gave in window.QUAVEN_DEV; configure() or
// configure(null) goes back to them. Later connections use the new settings.
export function configure(options) {
  if (options != null && typeof options !== 'object') {
    throw new TypeError(`${tag}: configure() takes an object or null`);
  }
  configured = options == null ? null : { ...options };
}

function settings() {
  if (configured) return configured;
  const fromPage = globalThis.QUAVEN_DEV;
  return fromPage && typeof fromPage === 'object' ? fromPage : {};
}

// The endpoint without trailing slashes: the stubs append "/Service/Method".
function endpointOf(s) {
  let endpoint = s.endpoint;
  if (endpoint == null || endpoint === '') {
    const origin = globalThis.location && globalThis.location.origin;
    if (!origin || origin === 'null') {
      throw new Error(
        `${tag}: no gRPC-Web endpoint; set window.QUAVEN_DEV = { endpoint: "http://localhost:8080" } or call configure({ endpoint })`,
      );
    }
    endpoint = origin;
  }
  if (typeof endpoint !== 'string' || !/^https?:\/\/[^/]/i.test(endpoint)) {
    throw new Error(`${tag}: endpoint ${JSON.stringify(endpoint)} is not an http:// or https:// URL`);
  }
  return endpoint.replace(/\/+$/, '');
}

function metadataFor(s, sname) {
  const given = typeof s.metadata === 'function' ? s.metadata(sname) : s.metadata;
  return new grpc.Metadata(given || {});
}

// Says once per service, endpoint and request what a page asked for, so a
// console is not flooded by one line per call.
function report(s, sname, endpoint, permissions, programs) {
  if (s.log === false) return;
  const apps = Object.keys(programs || {});
  const line =
    `${tag}: ${sname} at ${endpoint}; ` +
    `permissions: ${permissions && permissions.length ? permissions.join(', ') : '(none)'}; ` +
    `programs: ${apps.length ? apps.join(', ') : '(none)'}`;
  if (logged.has(line)) return;
  logged.add(line);
  (typeof s.log === 'function' ? s.log : console.info)(line);
}

// Called by the generated registry for every call of an app's method. A new
// client per call: the generated functions switch a client's transport for
// streaming calls, and a shared one would keep the switch.
export async function connectMyQApp(proxyApps, { programs, permissions, sname, appclient } = {}) {
  if (typeof appclient !== 'function') {
    throw new TypeError(`${tag}: connectMyQApp needs the service's client class (appclient)`);
  }
  const s = settings();
  const endpoint = endpointOf(s);
  const client = new appclient(endpoint, {
    transport: s.transport || grpc.CrossBrowserHttpTransport({ withCredentials: true }),
    debug: Boolean(s.debug),
    metadata: metadataFor(s, sname),
  });
  report(s, sname, endpoint, permissions, programs);
  connections.push({ proxyApps, programs, permissions, sname, endpoint, client });
  if (connections.length > keepConnections) connections.splice(0, connections.length - keepConnections);
  return client;
}
