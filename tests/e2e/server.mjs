// One HTTP/1.1 server on 127.0.0.1: the bundled page and its assets, and a
// real gRPC-Web endpoint for the example's services. The services are
// described at run time from the descriptor set that protoc wrote, not from
// generated server code.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { createFileRegistry, fromBinary } from '@bufbuild/protobuf';
import { FileDescriptorSetSchema, timestampFromDate } from '@bufbuild/protobuf/wkt';
import { Code, ConnectError } from '@connectrpc/connect';
import { connectNodeAdapter } from '@connectrpc/connect-node';

const users = { u1: 'Ada', u2: 'Grace' };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function routes(registry) {
  const chat = registry.getService('quaven.chat.ChatService');
  const directory = registry.getService('quaven.common.UserDirectory');
  if (!chat || !directory) throw new Error('services missing from the descriptor set');
  return (router) => {
    // Upload and Converse go over the WebSocket transport instead (a
    // browser cannot stream a request body over HTTP/1.1): see
    // ws-server.mjs and streams.test.mjs.
    router.service(chat, {
      say(req, ctx) {
        const via = ctx.requestHeader.get('x-quaven-service');
        return { text: `echo ${req.text} via ${via}`, at: timestampFromDate(new Date()) };
      },
      async *listen(req) {
        for (let seq = 1; seq <= req.count; seq++) {
          if (req.failAfter > 0 && seq > req.failAfter) {
            throw new ConnectError(`room ${req.room} closed`, Code.Unavailable);
          }
          await sleep(15);
          yield { seq, room: req.room, text: `message ${seq}` };
        }
      },
    });
    router.service(directory, {
      lookup(req) {
        if (!(req.id in users)) throw new ConnectError(`no user ${req.id}`, Code.NotFound);
        return { id: req.id, name: users[req.id] };
      },
    });
  };
}

const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };

function serveFiles(files) {
  return (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const file = files(decodeURIComponent(url.pathname));
    if (req.method !== 'GET' || !file || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  };
}

// Serves pagePath at "/" and everything else from bundleDir, never outside it.
// `services` replaces the example's services (a function of the registry
// that returns the router setup); `onUpgrade`, when given, handles the
// WebSocket upgrades (see ws-server.mjs).
export async function startServer({ descriptorSet, bundleDir, pagePath, services = routes, onUpgrade }) {
  const registry = createFileRegistry(fromBinary(FileDescriptorSetSchema, fs.readFileSync(descriptorSet)));
  const fallback = serveFiles((p) => {
    if (p === '/') return pagePath;
    const file = path.resolve(bundleDir, '.' + p);
    return file.startsWith(bundleDir + path.sep) ? file : null;
  });
  const handler = connectNodeAdapter({
    routes: services(registry),
    grpcWeb: true,
    grpc: false,
    connect: false,
    fallback,
  });
  const server = http.createServer(handler);
  if (onUpgrade) server.on('upgrade', onUpgrade);
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
