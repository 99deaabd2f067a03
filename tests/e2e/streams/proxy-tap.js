// Sits between the generated registry and the proxy package under test: it
// passes every call to the real connectMyQApp and keeps each client it
// returns, so that the page can call the very client a stream used.
import { connectMyQApp as connect } from '@quaven/proxy-under-test';

export const clients = [];

export async function connectMyQApp(...args) {
  const client = await connect(...args);
  clients.push(client);
  return client;
}
