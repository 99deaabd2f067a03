import type { grpc } from '@improbable-eng/grpc-web';

// What the page reads of a client that connectMyQApp returned.
export interface TappedClient {
  readonly serviceHost: string;
  readonly options: { metadata?: grpc.Metadata };
}
export declare const clients: TappedClient[];
