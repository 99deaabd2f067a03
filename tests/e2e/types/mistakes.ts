// Deliberate mistakes: each marked line must give exactly the error named at
// its end, and no other line any error.
import { ChatService, ChatEvent, Chunk, ListenRequest, SayReply, SayRequest } from '@gen/lib/chat/index.js';
import { UserDirectory } from '@gen/lib/chat/common/index.js';
import { progInfos } from '@gen/lib/zdialapp.js';
import { Admin, Outer, Store, ws } from '@kinds/lib/kinds/index.js';
// index.js binds the service as __ws and exports it only as ws.
import { __ws } from '@kinds/lib/kinds/index.js'; // TS2460
import { Thing } from '@kinds/lib/kinds/shared/index.js';
import { Empty } from 'google-protobuf/google/protobuf/empty_pb';

export async function wrong(): Promise<void> {
  await ChatService.Say(new ListenRequest()); // TS2345
  await ChatService.Listen(new ListenRequest(), (msg: SayReply) => msg.getAt()); // TS2345
  await ChatService.Converse((msg: ChatEvent) => msg.getSeq()); // TS2345
  await ChatService.Shout(new SayRequest()); // TS2339
  await ChatService.Upload(new SayRequest()); // TS2345
  await ChatService.Upload(); // TS2554
  await ChatService.Upload((msg: SayReply) => msg.getText()); // TS2345
  (await ChatService.Upload(() => {})).write(new SayRequest()); // TS2345
  (await ChatService.Upload(() => {})).on('data', () => {}); // TS2345
  (await ChatService.Converse(() => {})).write(new Chunk()); // TS2345
  await ChatService.Listen(new ListenRequest()); // TS2554
  await UserDirectory.Lookup(); // TS2554
  await Store.Put(new Empty()); // TS2345
  await Store.Sync((msg: Outer.Inner) => msg.getV()); // TS2345
  (await Store.Load(() => {})).write(new Outer()); // TS2345
  await Admin.check(new Outer(), () => {}); // TS2551
  await ws.Grant(new Empty()); // TS2345
  await __ws.Grant(new Outer());
  const t: Thing = await Admin.delete(new Outer()); // TS2739
  void [t, progInfos.nobody]; // TS2339
}
