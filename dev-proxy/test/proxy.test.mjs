import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';
import grpcWeb from '@improbable-eng/grpc-web';
import { configure, connectMyQApp, connections } from '@quaven/proxy';
import { progInfos } from '@quaven/proxy/dist/proginfo.js';

const { grpc } = grpcWeb;

// Shaped like the generated stub clients: host and options kept as given.
class StubClient {
  constructor(serviceHost, options) {
    this.serviceHost = serviceHost;
    this.options = options || {};
  }
}

const programs = { chat: { path: '/quavens/0123', hash: '0123' } };
const request = (over = {}) => ({
  programs,
  permissions: ['contacts.read'],
  sname: 'quaven.chat.ChatService',
  appclient: StubClient,
  ...over,
});

function setGlobals({ location, page }) {
  if (location === undefined) delete globalThis.location;
  else Object.defineProperty(globalThis, 'location', { value: location, configurable: true, writable: true });
  if (page === undefined) delete globalThis.QUAVEN_DEV;
  else globalThis.QUAVEN_DEV = page;
}

afterEach(() => {
  configure(null);
  setGlobals({});
});

describe('endpoint', () => {
  const cases = [
    { name: 'configure() wins over the page', set: { endpoint: 'http://a:1' }, page: { endpoint: 'http://b:2' }, location: { origin: 'http://c:3' }, want: 'http://a:1' },
    { name: 'window.QUAVEN_DEV', page: { endpoint: 'https://b:2/api' }, location: { origin: 'http://c:3' }, want: 'https://b:2/api' },
    { name: 'the page origin when nothing is set', location: { origin: 'http://c:3' }, want: 'http://c:3' },
    { name: 'trailing slashes dropped', set: { endpoint: 'http://a:1//' }, want: 'http://a:1' },
    { name: 'nothing outside a page', error: /no gRPC-Web endpoint; set window\.QUAVEN_DEV/ },
    { name: 'an opaque origin is no endpoint', location: { origin: 'null' }, error: /no gRPC-Web endpoint/ },
    { name: 'not a URL', set: { endpoint: 'localhost:8080' }, error: /endpoint "localhost:8080" is not an http:\/\/ or https:\/\/ URL/ },
    { name: 'another scheme', page: { endpoint: 'ws://a:1' }, error: /is not an http/ },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      setGlobals({ location: c.location, page: c.page });
      if (c.set) configure({ ...c.set, log: false });
      else if (c.page) c.page.log = false;
      const outcome = connectMyQApp(progInfos, request());
      if (c.error) {
        await assert.rejects(outcome, c.error);
        return;
      }
      const client = await outcome;
      assert.equal(client.serviceHost, c.want);
      assert.equal(connections.at(-1).endpoint, c.want);
    });
  }
});

describe('the client', () => {
  test('is a new instance of the class asked for, with the cross-browser transport, empty metadata and no debug', async (t) => {
    const made = [];
    t.mock.method(grpc, 'CrossBrowserHttpTransport', (opts) => {
      const factory = () => {};
      made.push({ opts, factory });
      return factory;
    });
    configure({ endpoint: 'http://a:1', log: false });
    const one = await connectMyQApp(progInfos, request());
    const two = await connectMyQApp(progInfos, request());
    assert.ok(one instanceof StubClient);
    assert.notEqual(one, two);
    assert.deepEqual(made.map((m) => m.opts), [{ withCredentials: true }, { withCredentials: true }]);
    assert.equal(one.options.transport, made[0].factory);
    assert.equal(one.options.debug, false);
    assert.ok(one.options.metadata instanceof grpc.Metadata);
    const keys = [];
    one.options.metadata.forEach((k) => keys.push(k));
    assert.deepEqual(keys, []);
  });

  test('takes the configured transport, debug flag and metadata (an object or a function of the service)', async () => {
    const transport = () => {};
    for (const metadata of [{ 'x-dev': 'yes' }, (sname) => ({ 'x-dev': sname === 'quaven.chat.ChatService' ? 'yes' : 'no' })]) {
      configure({ endpoint: 'http://a:1', transport, debug: true, metadata, log: false });
      const client = await connectMyQApp(progInfos, request());
      assert.equal(client.options.transport, transport);
      assert.equal(client.options.debug, true);
      assert.deepEqual(client.options.metadata.get('x-dev'), ['yes']);
    }
  });

  test('no client class: rejects', async () => {
    configure({ endpoint: 'http://a:1', log: false });
    await assert.rejects(connectMyQApp(progInfos, request({ appclient: undefined })), /needs the service's client class/);
  });
});

describe('what the page asked for', () => {
  test('one log line per service and request, however many calls', async () => {
    const lines = [];
    configure({ endpoint: 'http://a:1', log: (l) => lines.push(l) });
    for (let i = 0; i < 3; i++) await connectMyQApp(progInfos, request());
    await connectMyQApp(progInfos, request({ sname: 'quaven.common.UserDirectory', permissions: [], programs: {} }));
    assert.deepEqual(lines, [
      '@quaven/proxy (development): quaven.chat.ChatService at http://a:1; permissions: contacts.read; programs: chat',
      '@quaven/proxy (development): quaven.common.UserDirectory at http://a:1; permissions: (none); programs: (none)',
    ]);
  });

  test('connections keep the tables as handed over, the latest 100', async () => {
    configure({ endpoint: 'http://a:1', log: false });
    const own = { launcher: { path: '/l', hash: 'ff' } };
    for (let i = 0; i < 105; i++) await connectMyQApp(own, request({ sname: `s${i}` }));
    assert.equal(connections.length, 100);
    assert.equal(connections[0].sname, 's5');
    const last = connections.at(-1);
    assert.equal(last.proxyApps, own);
    assert.equal(last.programs, programs);
    assert.deepEqual(last.permissions, ['contacts.read']);
    assert.ok(last.client instanceof StubClient);
  });

  test("the stand-in's own program table is empty", () => {
    assert.deepEqual(progInfos, {});
  });
});
