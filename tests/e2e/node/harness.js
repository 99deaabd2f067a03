// What the Node tests drive: the generated chat library, its stubs and
// messages, the proxy stand-in and the fake transport, from one bundle.
// transports.js must come first (see there).
import { configure } from '@quaven/proxy';
export { made, target } from './transports.js';
export { ChatService } from '@gen/lib/chat/index.js';
export { ChatServiceClient } from '@gen/lib/chat/Chat_pb_service.js';
export { Chunk, SayRequest, SayReply, UploadSummary } from '@gen/lib/chat/Chat_pb.js';
export { progInfos } from '@gen/lib/zdialapp.js';
export { connections } from '@quaven/proxy';

// Every later connection gets transport `t`, and the service name as
// metadata so that tests see which service a call came through.
export function useTransport(t) {
  configure({
    endpoint: 'http://quaven.invalid',
    transport: t,
    metadata: (sname) => ({ 'x-quaven-service': sname }),
    log: false,
  });
}
export { FakeTransportBuilder } from '@improbable-eng/grpc-web-fake-transport';
export { grpc } from '@improbable-eng/grpc-web';
