// The test page, in strict TypeScript: calls the apps only through the
// generated index modules and their declarations, shows each outcome, and
// hands plain results to the test driver through window.e2e.
import { ChatService, SayRequest, SayReply, ListenRequest } from '@gen/lib/chat/index.js';
import { UserDirectory, LookupRequest } from '@gen/lib/chat/common/index.js';
import type { ServiceError } from '@gen/lib/chat/common/user_pb_service.js';
import type { Status } from '@gen/lib/chat/Chat_pb_service.js';
import { connections } from '@quaven/proxy';
import { progInfos as proxyApps } from '@quaven/proxy/dist/proginfo.js';

interface ChatEventSeen {
  seq: number;
  room: string;
  text: string;
}

declare global {
  interface Window {
    e2e: typeof e2e;
  }
}

function show(what: string, ok: boolean, detail: string): void {
  const li = document.createElement('li');
  li.className = ok ? 'ok' : 'failed';
  li.textContent = `${what}: ${detail}`;
  document.getElementById('log')!.appendChild(li);
}

function statusOf(s: Status) {
  return { code: s.code, details: s.details };
}

const e2e = {
  async say(text: string) {
    const req = new SayRequest();
    req.setText(text);
    const reply = await ChatService.Say(req);
    show('ChatService.Say', true, reply.getText());
    return {
      isReply: reply instanceof SayReply,
      text: reply.getText(),
      atSeconds: reply.getAt()?.getSeconds() ?? 0,
    };
  },

  async lookup(id: string) {
    const req = new LookupRequest();
    req.setId(id);
    try {
      const user = await UserDirectory.Lookup(req);
      show('UserDirectory.Lookup', true, `${user.getId()} = ${user.getName()}`);
      return { resolved: { id: user.getId(), name: user.getName() } };
    } catch (e) {
      const err = e as ServiceError;
      show('UserDirectory.Lookup', false, `code ${err.code}: ${err.message}`);
      return { rejected: { code: err.code, message: err.message } };
    }
  },

  async listen(room: string, count: number, failAfter: number) {
    const req = new ListenRequest();
    req.setRoom(room);
    req.setCount(count);
    req.setFailAfter(failAfter);
    const events: ChatEventSeen[] = [];
    try {
      const status = await ChatService.Listen(req, (msg) => {
        events.push({ seq: msg.getSeq(), room: msg.getRoom(), text: msg.getText() });
      });
      show('ChatService.Listen', true, `${events.length} messages, status ${status.code}`);
      return { events, resolved: statusOf(status) };
    } catch (e) {
      const status = e as Status;
      show('ChatService.Listen', false, `${events.length} messages, then code ${status.code}`);
      return { events, rejected: statusOf(status) };
    }
  },

  connections() {
    return connections.map((c) => ({
      sname: c.sname,
      permissions: c.permissions,
      programs: c.programs,
      proxyAppsAsExported: c.proxyApps === proxyApps,
      host: c.client.serviceHost,
    }));
  },

  async fetchAsset(path: string) {
    const res = await fetch(path);
    const bytes = new Uint8Array(await res.arrayBuffer());
    let bin = '';
    for (const b of bytes) bin += String.fromCharCode(b);
    show('fetch', res.ok, `${path}: ${bytes.length} bytes`);
    return { status: res.status, base64: btoa(bin) };
  },
};
window.e2e = e2e;

document.getElementById('state')!.textContent = 'ready';
