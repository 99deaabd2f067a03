// The stream shapes as page code uses them, in strict TypeScript: each
// function runs one exchange through the generated chat library and hands
// the test driver what happened, in order, as plain text events.
import { ChatService, Chunk, SayReply, SayRequest, UploadSummary } from '@gen/lib/chat/index.js';
import type { ChatServiceClient, ServiceError, Status } from '@gen/lib/chat/Chat_pb_service.js';
import { clients, type TappedClient } from '@streams/proxy-tap.js';

declare global {
  interface Window {
    streams: typeof streams;
  }
}

// Long enough for any loopback exchange; a stream that never ends shows
// as a "timed out" event instead of a hung test.
const kWaitMs = 5000;

class Events {
  readonly list: string[] = [];
  private waiters: { test: (e: string) => boolean; resolve: (seen: boolean) => void }[] = [];

  add(e: string): void {
    this.list.push(e);
    const li = document.createElement('li');
    li.textContent = e;
    document.getElementById('log')!.appendChild(li);
    this.waiters = this.waiters.filter((w) => {
      if (!w.test(e)) return true;
      w.resolve(true);
      return false;
    });
  }

  // Resolves true once an event passes `test`, false after kWaitMs.
  until(test: (e: string) => boolean): Promise<boolean> {
    if (this.list.some(test)) return Promise.resolve(true);
    return new Promise((resolve) => {
      this.waiters.push({ test, resolve });
      setTimeout(() => resolve(false), kWaitMs);
    });
  }

  ended(): boolean {
    return this.list.some(isEnd);
  }

  status(what: string, s: Status): void {
    this.add(`${what} ${s.code} ${s.details}`);
  }
}

const isEnd = (e: string) => e.startsWith('end ');
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function metadataOf(client: TappedClient): Record<string, string> {
  const out: Record<string, string> = {};
  client.options.metadata?.forEach((key, values) => {
    out[key] = values.join(', ');
  });
  return out;
}

// A unary call straight on `client`, the one a stream used: it goes over
// whatever transport the client holds now.
function sayOn(client: TappedClient, text: string): Promise<string> {
  const req = new SayRequest();
  req.setText(text);
  const stub = client as unknown as ChatServiceClient;
  return new Promise((resolve) => {
    stub.say(req, client.options.metadata!, (err: ServiceError | null, reply: SayReply | null) => {
      resolve(err ? `error ${err.code} ${err.message}` : reply!.getText());
    });
  });
}

async function afterwards(events: Events, client: TappedClient) {
  const req = new SayRequest();
  req.setText('after');
  let unary: string;
  try {
    unary = (await ChatService.Say(req)).getText();
  } catch (e) {
    unary = `error ${(e as ServiceError).code}`;
  }
  return { events: events.list, metadata: metadataOf(client), sameClient: await sayOn(client, 'same'), unary };
}

const streams = {
  // Client streaming: the chunks, then end(); or cancel() once the server
  // has had time to take them (nothing comes back before the end).
  async upload(chunks: string[], { cancel = false } = {}) {
    const events = new Events();
    const stream = await ChatService.Upload((summary: UploadSummary) =>
      events.add(`reply ${summary.getSize()} bytes in ${summary.getChunks()}`),
    );
    const client = clients[clients.length - 1];
    stream.on('status', (s) => events.status('status', s)).on('end', (s) => events.status('end', s));
    for (const text of chunks) {
      const chunk = new Chunk();
      chunk.setData(new TextEncoder().encode(text));
      stream.write(chunk);
      events.add(`sent ${text}`);
    }
    if (cancel) {
      await sleep(300);
      stream.cancel();
      events.add('cancelled');
      await sleep(500);
    } else {
      stream.end();
      if (!(await events.until(isEnd))) events.add('timed out');
    }
    return afterwards(events, client);
  },

  // Bidirectional: each text waits for its reply (or the end) before the
  // next one goes, so replies and requests interleave; then end(), or
  // cancel() instead.
  async converse(texts: string[], { cancel = false } = {}) {
    const events = new Events();
    const stream = await ChatService.Converse((reply: SayReply) => events.add(`reply ${reply.getText()}`));
    const client = clients[clients.length - 1];
    stream.on('status', (s) => events.status('status', s)).on('end', (s) => events.status('end', s!));
    for (const text of texts) {
      const req = new SayRequest();
      req.setText(text);
      stream.write(req);
      events.add(`sent ${text}`);
      await events.until((e) => e === `reply echo ${text}` || isEnd(e));
      if (events.ended()) break;
    }
    if (cancel) {
      stream.cancel();
      events.add('cancelled');
      await sleep(500);
    } else if (!events.ended()) {
      stream.end();
      if (!(await events.until(isEnd))) events.add('timed out');
    }
    return afterwards(events, client);
  },
};
window.streams = streams;

document.getElementById('state')!.textContent = 'ready';
