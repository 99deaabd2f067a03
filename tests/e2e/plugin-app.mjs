// The app the bundler plugins are tried on: the shop page, a root-named
// schema tree under protos/ (the plugins' includes), the generated tree
// under src/gen, and a gRPC-Web server that already speaks the schema with
// the field the tests add.
import fs from 'node:fs';
import path from 'node:path';
import { timestampFromDate } from '@bufbuild/protobuf/wkt';
import { e2eDir, mustRun, quavengen, toolEnv } from './env.mjs';

export const moneyText = fs.readFileSync(path.join(e2eDir, 'fixtures/rooted/acme/type/money.proto'), 'utf8');
export const withNote = moneyText.replace('  int64 units = 2;\n', '  int64 units = 2;\n  string note = 3;\n');
export const broken = withNote.replace('string note = 3;', 'string note = 3');
// The generator and protoc found on PATH, as the plugins' defaults expect.
export const env = { ...toolEnv, PATH: `${path.dirname(quavengen)}${path.delimiter}${toolEnv.PATH}` };

// Lays the app out in `dir`/app from fixtures/plugin-app and then `extra`
// (a fixture of the bundler's own files); returns where things are.
export function setUpApp(dir, extra) {
  if (!fs.existsSync(quavengen)) throw new Error(`${quavengen} is missing: build it first`);
  const app = path.join(dir, 'app');
  fs.rmSync(dir, { recursive: true, force: true });
  fs.cpSync(path.join(e2eDir, 'fixtures/plugin-app'), app, { recursive: true });
  if (extra) fs.cpSync(path.join(e2eDir, 'fixtures', extra), app, { recursive: true });
  fs.cpSync(path.join(e2eDir, 'fixtures/rooted/acme'), path.join(app, 'protos/acme'), { recursive: true });
  fs.mkdirSync(path.join(app, 'bin'));
  fs.writeFileSync(path.join(app, 'bin/shop'), 'the shop program\n');
  // The server speaks the schema as it will be after the edit; before it,
  // the page's Money has no note and skips the field.
  const next = path.join(dir, 'next');
  fs.cpSync(path.join(app, 'protos'), next, { recursive: true });
  fs.writeFileSync(path.join(next, 'acme/type/money.proto'), withNote);
  const descriptorSet = path.join(dir, 'shop.fds');
  mustRun('protoc', [`--descriptor_set_out=${descriptorSet}`, '--include_imports', 'acme/shop/v1/shop.proto'], { cwd: next });
  return { app, descriptorSet, money: path.join(app, 'protos/acme/type/money.proto') };
}

export function shopServices(registry) {
  const shop = registry.getService('acme.shop.v1.Shop');
  return (router) =>
    router.service(shop, {
      price(req) {
        return {
          price: { currency: { code: 'EUR' }, units: BigInt(req.sku.length), note: 'rounded' },
          at: timestampFromDate(new Date()),
        };
      },
    });
}
