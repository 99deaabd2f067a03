// The schema parser: libprotobuf's compiler over a source tree of ours.
#ifndef QUAVEN_PROTO_SOURCE_H_
#define QUAVEN_PROTO_SOURCE_H_

namespace quaven {

class ProtoParser {
 public:
  ProtoParser() = default;
};

}  // namespace quaven

#endif  // QUAVEN_PROTO_SOURCE_H_
