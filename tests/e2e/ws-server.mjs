// The server side of gRPC-Web's WebSocket transport, on the "upgrade" event
// of an HTTP server: RFC 6455 framing by hand, and the "grpc-websockets"
// subprotocol as @improbable-eng/grpc-web's WebsocketTransport speaks it:
//
//   client -> server, one binary WebSocket message each:
//     first       the request metadata, "name: value\r\n" lines (ASCII)
//     0x00 FRAME  a request: FRAME is a gRPC frame (flag, 4-byte length, bytes)
//     0x01        the client finished sending
//   server -> client, one gRPC-Web frame per WebSocket message (the client's
//   parser stops at a metadata frame, so nothing may follow one in the same
//   message): the response headers (flag 0x80), each response (flag 0x00),
//   the trailers with grpc-status and grpc-message (flag 0x80); then the
//   server closes, and the client reports the status only on the close.
import { createHash } from 'node:crypto';

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';
const OP = { continuation: 0, text: 1, binary: 2, close: 8, ping: 9, pong: 10 };

function frame(opcode, payload) {
  const len = payload.length;
  const head = len < 126 ? Buffer.alloc(2) : len < 65536 ? Buffer.alloc(4) : Buffer.alloc(10);
  head[0] = 0x80 | opcode;
  if (len < 126) {
    head[1] = len;
  } else if (len < 65536) {
    head[1] = 126;
    head.writeUInt16BE(len, 2);
  } else {
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(len), 2);
  }
  return Buffer.concat([head, payload]);
}

// Splits the bytes received so far into whole frames; returns the frames
// and the bytes of an unfinished one.
function parseFrames(buf) {
  const frames = [];
  for (;;) {
    if (buf.length < 2) break;
    const fin = (buf[0] & 0x80) !== 0;
    const opcode = buf[0] & 0x0f;
    const masked = (buf[1] & 0x80) !== 0;
    let len = buf[1] & 0x7f;
    let at = 2;
    if (len === 126) {
      if (buf.length < 4) break;
      len = buf.readUInt16BE(2);
      at = 4;
    } else if (len === 127) {
      if (buf.length < 10) break;
      len = Number(buf.readBigUInt64BE(2));
      at = 10;
    }
    const maskAt = at;
    if (masked) at += 4;
    if (buf.length < at + len) break;
    const payload = Buffer.from(buf.subarray(at, at + len));
    if (masked) for (let i = 0; i < len; i++) payload[i] ^= buf[maskAt + (i & 3)];
    frames.push({ fin, opcode, payload });
    buf = buf.subarray(at + len);
  }
  return { frames, rest: buf };
}

function grpcWebFrame(flag, bytes) {
  const head = Buffer.alloc(5);
  head[0] = flag;
  head.writeUInt32BE(bytes.length, 1);
  return Buffer.concat([head, Buffer.from(bytes)]);
}

function metadataText(entries) {
  return Buffer.from(entries.map(([k, v]) => `${k}: ${v}\r\n`).join(''), 'ascii');
}

function parseMetadata(bytes) {
  const md = {};
  for (const line of bytes.toString('ascii').split('\r\n')) {
    const i = line.indexOf(':');
    if (i > 0) md[line.slice(0, i).trim().toLowerCase()] = line.slice(i + 1).trim();
  }
  return md;
}

// One call over one WebSocket, as a handler sees it.
class Call {
  constructor(socket, path, record) {
    this.socket = socket;
    this.path = path;
    this.record = record;
    this.ended = false;
    this.onRequest = () => {};
    this.onFinish = () => {};
  }

  sendFrame(flag, bytes) {
    if (this.ended) return;
    this.socket.write(frame(OP.binary, grpcWebFrame(flag, bytes)));
  }

  // A response message (its serialised bytes); the headers go first.
  send(bytes) {
    this.sendHeaders();
    this.sendFrame(0x00, bytes);
  }

  sendHeaders() {
    if (this.headersSent) return;
    this.headersSent = true;
    this.sendFrame(0x80, metadataText([['content-type', 'application/grpc-web+proto']]));
  }

  // The final status, then the close.
  end(code, message = '') {
    this.sendHeaders();
    this.sendFrame(0x80, metadataText([['grpc-status', code], ['grpc-message', encodeURIComponent(message)]]));
    this.record.status = { code, message };
    this.hangUp(1000);
  }

  // Closes without a status (1011: the server failed).
  hangUp(closeCode = 1011) {
    if (this.ended) return;
    this.ended = true;
    const payload = Buffer.alloc(2);
    payload.writeUInt16BE(closeCode);
    this.socket.write(frame(OP.close, payload));
    this.socket.end();
  }
}

// handlers: {"pkg.Service/Method": (call) => void}; a handler sets
// call.onRequest(bytes) and call.onFinish() and answers with call.send,
// call.end or call.hangUp. Each call is recorded in `calls`:
// {path, metadata, requests (bytes), finished, cancelled, status, done}
// (done once the connection is closed; refused: true for a refused one).
// `refuseNext` makes the next upgrade fail: 'refuse' answers it with 403,
// 'close' accepts it and closes once the metadata is in, with no status.
export function streamEndpoint(handlers) {
  const sockets = new Set();
  // closeAll() drops every connection still open, for the server's close.
  const endpoint = { calls: [], refuseNext: null, onUpgrade, closeAll: () => sockets.forEach((s) => s.destroy()) };

  function onUpgrade(req, socket) {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    const path = new URL(req.url, 'http://x').pathname.slice(1);
    const refuse = endpoint.refuseNext;
    endpoint.refuseNext = null;
    const key = req.headers['sec-websocket-key'];
    const protocols = (req.headers['sec-websocket-protocol'] || '').split(',').map((p) => p.trim());
    if (refuse === 'refuse' || !key || !protocols.includes('grpc-websockets')) {
      socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      endpoint.calls.push({ path, refused: true, done: true });
      return;
    }
    const accept = createHash('sha1').update(key + GUID).digest('base64');
    socket.write(
      'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        `Sec-WebSocket-Accept: ${accept}\r\nSec-WebSocket-Protocol: grpc-websockets\r\n\r\n`,
    );
    const record = { path, metadata: null, requests: [], finished: false, cancelled: false, status: null, done: false };
    endpoint.calls.push(record);
    const call = new Call(socket, path, record);
    let started = false;
    let buf = Buffer.alloc(0);
    let message = [];

    function onMessage(bytes) {
      if (!started) {
        started = true;
        record.metadata = parseMetadata(bytes);
        if (refuse === 'close') return call.hangUp();
        const handler = handlers[path];
        if (!handler) return call.end(12, `no method ${path}`);
        return handler(call);
      }
      if (bytes.length === 1 && bytes[0] === 1) {
        record.finished = true;
        return call.onFinish();
      }
      if (bytes[0] === 0 && bytes.length >= 6) {
        const msg = bytes.subarray(6, 6 + bytes.readUInt32BE(2));
        record.requests.push(msg);
        return call.onRequest(msg);
      }
      throw new Error(`unexpected message from the client: ${bytes.toString('hex')}`);
    }

    socket.on('data', (chunk) => {
      const parsed = parseFrames(Buffer.concat([buf, chunk]));
      buf = parsed.rest;
      for (const f of parsed.frames) {
        if (f.opcode === OP.ping) {
          socket.write(frame(OP.pong, f.payload));
        } else if (f.opcode === OP.close) {
          // The client closes first only when it gave up on the call.
          if (!call.ended) {
            record.cancelled = !record.finished;
            call.hangUp(1000);
          }
        } else if (f.opcode !== OP.pong) {
          message.push(f.payload);
          if (f.fin) {
            const bytes = Buffer.concat(message);
            message = [];
            onMessage(bytes);
          }
        }
      }
    });
    socket.on('error', () => {});
    socket.on('close', () => {
      record.done = true;
      if (!call.ended) {
        call.ended = true;
        record.cancelled = !record.finished;
      }
    });
  }

  return endpoint;
}
