// Uses the declarations of optional3.proto as an app would; each
// expected-error directive below marks what must not type-check.
import { Opt3 } from './optional3_pb';

const m = new Opt3();
m.setCount(1);
m.setBig('9007199254740993');
m.setRaw(new Uint8Array([1]));
m.setKind(Opt3.Kind.KIND_ONE);
m.setNext(new Opt3());
m.setName('n');
const present: boolean = m.hasCount() && m.hasBig() && m.hasRaw() && m.hasKind() &&
  m.hasNext() && m.hasName() && m.hasAt();
m.clearCount();
m.clearBig();
m.clearRaw();
m.clearKind();
m.clearNext();
m.clearName();
m.clearAt();

// Unset fields read as undefined (bytes as an empty value).
const count: number | undefined = m.getCount();
const big: string | undefined = m.getBig();
const raw: Uint8Array | string = m.getRaw();
const kind: Opt3.KindMap[keyof Opt3.KindMap] | undefined = m.getKind();
const next: Opt3 | undefined = m.getNext();
// @ts-expect-error an unset optional field gives undefined
const notUndefined: number = m.getCount();
// @ts-expect-error no presence for a plain proto3 field
m.hasPlain();

// The object form may leave unset fields out.
const obj: Opt3.AsObject = m.toObject();
const fromObject: string | undefined = obj.name;
const sparse: Opt3.AsObject = { raw: '', a: 0, b: '', plain: 0 };

// Only the real oneof has a case.
const pick: Opt3.PickCase = m.getPickCase();
// @ts-expect-error no case for the synthetic oneof of `count`
m.getCountCase();

export const used = [present, count, big, raw, kind, next, notUndefined, obj, fromObject,
  sparse, pick];
