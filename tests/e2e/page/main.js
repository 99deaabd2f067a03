// The test page: calls the apps only through the generated index modules,
// shows each outcome, and hands plain results to the test driver through
// window.e2e.
import { ChatService, SayRequest, SayReply, ListenRequest } from '@gen/lib/chat/index.js';
import { UserDirectory, LookupRequest } from '@gen/lib/chat/common/index.js';
import { connections } from '@quaven/proxy';

function show(what, ok, detail) {
  const li = document.createElement('li');
  li.className = ok ? 'ok' : 'failed';
  li.textContent = `${what}: ${detail}`;
  document.getElementById('log').appendChild(li);
}

function statusOf(s) {
  return { code: s.code, details: s.details };
}

window.e2e = {
  async say(text) {
    const req = new SayRequest();
    req.setText(text);
    const reply = await ChatService.Say(req);
    show('ChatService.Say', true, reply.getText());
    return {
      isReply: reply instanceof SayReply,
      text: reply.getText(),
      atSeconds: reply.getAt() ? reply.getAt().getSeconds() : 0,
    };
  },

  async lookup(id) {
    const req = new LookupRequest();
    req.setId(id);
    try {
      const user = await UserDirectory.Lookup(req);
      show('UserDirectory.Lookup', true, `${user.getId()} = ${user.getName()}`);
      return { resolved: { id: user.getId(), name: user.getName() } };
    } catch (err) {
      show('UserDirectory.Lookup', false, `code ${err.code}: ${err.message}`);
      return { rejected: { code: err.code, message: err.message } };
    }
  },

  async listen(room, count, failAfter) {
    const req = new ListenRequest();
    req.setRoom(room);
    req.setCount(count);
    req.setFailAfter(failAfter);
    const events = [];
    try {
      const status = await ChatService.Listen(req, (msg) => {
        events.push({ seq: msg.getSeq(), room: msg.getRoom(), text: msg.getText() });
      });
      show('ChatService.Listen', true, `${events.length} messages, status ${status.code}`);
      return { events, resolved: statusOf(status) };
    } catch (status) {
      show('ChatService.Listen', false, `${events.length} messages, then code ${status.code}`);
      return { events, rejected: statusOf(status) };
    }
  },

  connections() {
    return connections.map((c) => ({
      sname: c.sname,
      permissions: c.permissions,
      programs: c.programs,
      proxyApps: c.proxyApps,
      host: c.client.serviceHost,
    }));
  },

  async fetchAsset(path) {
    const res = await fetch(path);
    const bytes = new Uint8Array(await res.arrayBuffer());
    let bin = '';
    for (const b of bytes) bin += String.fromCharCode(b);
    show('fetch', res.ok, `${path}: ${bytes.length} bytes`);
    return { status: res.status, base64: btoa(bin) };
  },
};

document.getElementById('state').textContent = 'ready';
