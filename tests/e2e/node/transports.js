// Loaded before the generated index modules: they make their WebSocket and
// cross-browser transports once, at load time, and Node has neither a
// WebSocket nor a page to fetch from. Each transport made here forwards to
// whatever fake the test puts in `target`, and is remembered with the
// arguments it was made with.
import { grpc } from '@improbable-eng/grpc-web';

export const made = [];
export const target = { websocket: null, crossBrowser: null };

function forwarding(kind) {
  return (...args) => {
    const factory = (options) => {
      if (!target[kind]) throw new Error(`no fake ${kind} transport set`);
      return target[kind](options);
    };
    made.push({ kind, args, factory });
    return factory;
  };
}

grpc.WebsocketTransport = forwarding('websocket');
grpc.CrossBrowserHttpTransport = forwarding('crossBrowser');
