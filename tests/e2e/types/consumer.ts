// Every method shape through every generated library, as page code writes
// it; strict TypeScript must accept all of it without a single `any`.
import { ChatService, ChatEvent, Chunk, ListenRequest, SayReply, SayRequest, UploadSummary } from '@gen/lib/chat/index.js';
import { LookupRequest, User, UserDirectory } from '@gen/lib/chat/common/index.js';
import { DialMyApp, progInfos } from '@gen/lib/zdialapp.js';
import { ChatServiceClient, Status as ChatStatus } from '@gen/lib/chat/Chat_pb_service.js';
import { Admin, Batch, Outer, Status, Store, permissions, ws, yield as Yield } from '@kinds/lib/kinds/index.js';
import { Thing, Things } from '@kinds/lib/kinds/shared/index.js';
import { progInfos as noApps } from '@kinds/lib/zdialapp.js';
import { Empty } from 'google-protobuf/google/protobuf/empty_pb';
import { StringValue } from 'google-protobuf/google/protobuf/wrappers_pb';

// Fails to compile unless A and B are the same type (and neither is any).
type Same<A, B> = (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;
function same<A, B>(_proof: Same<A, B>): void {}

export async function chat(): Promise<void> {
  const say = new SayRequest();
  say.setText('hi');
  const reply = await ChatService.Say(say);
  same<typeof reply, SayReply>(true);

  const events: ChatEvent[] = [];
  const listened = await ChatService.Listen(new ListenRequest(), (msg) => {
    same<typeof msg, ChatEvent>(true);
    events.push(msg);
  });
  same<typeof listened, ChatStatus>(true);

  // Client streaming: the stream takes the request type, the callback
  // gets the reply type, both events the stub's Status.
  const upload = await ChatService.Upload((summary) => same<typeof summary, UploadSummary>(true));
  same<Parameters<typeof upload.write>[0], Chunk>(true);
  same<ReturnType<typeof upload.write>, typeof upload>(true);
  upload.write(new Chunk()).write(new Chunk()).end();
  upload
    .on('status', (status) => same<typeof status, ChatStatus>(true))
    .on('end', (status) => same<typeof status, ChatStatus>(true))
    .cancel();

  // Bidirectional: the stub's stream of the method's two types.
  const stream = await ChatService.Converse((msg) => same<typeof msg, SayReply>(true));
  same<Parameters<typeof stream.write>[0], SayRequest>(true);
  stream.write(say).end();
  stream.on('data', (msg) => same<typeof msg, SayReply>(true));
  stream.on('status', (status) => same<typeof status, ChatStatus>(true));
  stream.on('end', (status) => status?.code);
  stream.cancel();

  const user = await UserDirectory.Lookup(new LookupRequest());
  same<typeof user, User>(true);

  const client = await DialMyApp('quaven.chat.ChatService', ChatServiceClient, ['contacts.read']);
  same<typeof client, ChatServiceClient>(true);
  same<typeof progInfos, { chat: { path: string; hash: string }; 'tools/calc': { path: string; hash: string } }>(true);
  same<typeof noApps, {}>(true);
}

export async function kinds(): Promise<void> {
  const thing = new Thing();
  same<Awaited<ReturnType<typeof Store.Put>>, Empty>(true);
  await Store.Put(thing);

  const watched = await Store.Watch(new StringValue(), (msg) => same<typeof msg, Outer.Inner>(true));
  same<typeof watched.code, number>(true);

  const load = await Store.Load((msg) => same<typeof msg, Empty>(true));
  same<Parameters<typeof load.write>[0], Batch>(true);
  load.write(new Batch()).end();
  const sync = await Store.Sync((msg) => same<typeof msg, Thing>(true));
  same<Parameters<typeof sync.write>[0], Outer.Inner>(true);
  sync.write(new Outer.Inner()).end();

  await Admin.Ping(new Empty());
  const batch = await Admin.delete(new Outer());
  same<typeof batch, Batch>(true);
  // The callback gets the schema's own Status message; the promise the
  // stub's final status.
  const checked = await Admin.Check(new Outer(), (msg) => same<typeof msg, Status>(true));
  same<typeof checked.details, string>(true);

  // Exported under names JavaScript can't bind as they are.
  const granted = await ws.Grant(new Outer());
  same<typeof granted, permissions>(true);
  const counted = await ws.Count(new Yield(), (msg) => same<typeof msg, Yield>(true));
  same<typeof counted.code, number>(true);

  same<Awaited<ReturnType<typeof Things.Get>>, Thing>(true);
  await Things.Get(thing);
}
