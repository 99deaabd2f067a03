// Every name of the output tree in one place: where each library lives,
// the files the generator writes beside the compiler's, the modules the
// compiler writes for a schema, and which schemas are the well-known ones
// that come from the google-protobuf package instead.
#ifndef QUAVEN_PLAN_OUTPUT_NAMES_H_
#define QUAVEN_PLAN_OUTPUT_NAMES_H_

#include <array>
#include <string>
#include <string_view>

namespace quaven::names {

// <out>/lib: the parent of every library directory and of the registry.
std::string LibRoot(std::string_view out_root);

// <lib_root>/<library>, cleaned. The caller checks that it stays inside.
std::string LibDir(std::string_view lib_root, std::string_view library);

// `p` relative to the library root, as the state names the tree's files;
// `p` itself when it does not lie below the root.
std::string InTree(std::string_view lib_root, std::string_view p);

// The files the generator itself writes.
std::string IndexJs(std::string_view lib_dir);
std::string IndexDts(std::string_view lib_dir);
std::string RegistryJs(std::string_view lib_root);
std::string RegistryDts(std::string_view lib_root);
std::string PackageJson(std::string_view lib_root);

// Where schemas that entries import are compiled once for the whole tree,
// each at its import name (<shared root>/google/api/http_pb.js).
std::string SharedRoot(std::string_view lib_root);

// What the generator remembers between runs, and the prefix of the
// directories the compiler writes into before its files are moved into
// place. Both start with '.', so lib/**/*.js globs and bundlers skip them.
std::string StateFile(std::string_view lib_root);
inline constexpr std::string_view kStagingPrefix = ".quavengen-stage-";

// The last path element of `schema_name` without one trailing ".proto",
// case kept: the compiler names its outputs after it (Chat.proto -> Chat).
std::string SchemaStem(std::string_view schema_name);

// `schema_name` without one trailing ".proto": the compiler writes the
// modules of schema "a/b/C.proto" at "a/b/C_pb.js" and so on.
std::string ModuleBase(std::string_view schema_name);

// The four modules protoc and the plugin write for a schema, relative to
// the output directory given to them: the message module and its
// declarations, the service stubs and theirs (written for every schema,
// with or without services).
inline constexpr size_t kCompilerOutputCount = 4;
std::array<std::string, kCompilerOutputCount> CompilerOutputs(
    std::string_view schema_name);

// The import requests index.js and index.d.ts use for the library's own
// schema (by its stem): "./Chat_pb.js" and "./Chat_pb_service.js".
std::string OwnMessageModule(std::string_view stem);
std::string OwnServiceModule(std::string_view stem);

// The well-known schemas, by import name: their compiled modules come
// from the google-protobuf package, never from the compiler. The program's
// built-in copies (input/builtin_schemas) are exactly these.
inline constexpr std::array<std::string_view, 12> kWellKnownSchemas = {
    "google/protobuf/any.proto",
    "google/protobuf/api.proto",
    "google/protobuf/compiler/plugin.proto",
    "google/protobuf/descriptor.proto",
    "google/protobuf/duration.proto",
    "google/protobuf/empty.proto",
    "google/protobuf/field_mask.proto",
    "google/protobuf/source_context.proto",
    "google/protobuf/struct.proto",
    "google/protobuf/timestamp.proto",
    "google/protobuf/type.proto",
    "google/protobuf/wrappers.proto",
};
bool IsWellKnownSchema(std::string_view import_name);

// The request of the message module of a schema that the library's schema
// imports: the compiler's module beside it ("./common/user_pb.js"), or the
// google-protobuf package's for a well-known schema
// ("google-protobuf/google/protobuf/empty_pb").
std::string ImportedMessageModule(std::string_view import_name);

}  // namespace quaven::names

#endif  // QUAVEN_PLAN_OUTPUT_NAMES_H_
