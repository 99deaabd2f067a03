// Writes the inputs of the benchmarks.
//
//   fixtures schemas DIR N       DIR/quaven.index with N schema entries under
//                                DIR/protos (a few messages and services each,
//                                some importing shared files and well-known
//                                types) and one implementor
//   fixtures deps FILE P I       an index of P schema entries and I
//                                implementors (nothing else is created)
//   fixtures registry DIR MIB    DIR/quaven.index whose only implementor is
//                                DIR/prog.bin, a sparse file of MIB MiB
//   fixtures data FILE MIB       FILE of MIB MiB of non-zero bytes
//   fixtures tree DIR N          DIR/protos, a root-named tree of N schemas in
//                                three levels (N/4 base schemas, N/4 common
//                                ones importing two base each, N/2 services
//                                importing two common each and well-known
//                                types), and DIR/quaven.index listing the
//                                services
//   fixtures big DIR N           DIR/api/big.proto, one schema of N messages
//                                of three fields each (67 bytes a message:
//                                800,000 make 51 MiB) and a service, and
//                                DIR/quaven.index naming it
//   fixtures api DIR N           DIR/protos, an include root shaped like a
//                                public API tree (HTTP and client
//                                annotations, field behaviour, resources,
//                                long-running operations, status), and N
//                                service schemas under DIR/protos/svc that
//                                import all of it by names from that root
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Replaces whatever the file held. The parent directory must exist already, which is why callers
// run MkdirAll first. Only a failed open prints a message; a short write or a failed close just
// returns false.
bool Write(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) {
    fprintf(stderr, "fixtures: %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose stands first so that the file is closed even when fwrite fell short. Its result matters
  // too, because buffered bytes may reach the disk only at this point.
  return fclose(f) == 0 && ok;
}

// Makes each prefix of the path that ends before a slash, then the whole path: "a/b" gives
// mkdir("a") and mkdir("a/b"). Starting at 1 keeps the leading slash of an absolute path from
// yielding an empty name. An existing entry is accepted, so a second run over the same directory
// works.
bool MkdirAll(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      std::string d = dir.substr(0, i);
      if (mkdir(d.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "fixtures: mkdir %s: %s\n", d.c_str(), strerror(errno));
        return false;
      }
    }
  }
  return true;
}

// Schemas import this as "shared/common.proto", a name relative to DIR/protos. It uses Timestamp
// itself, so a schema that imports it reaches a well-known type even when it names none directly.
const char kCommon[] = R"(syntax = "proto3";
package bench.shared;
import "google/protobuf/timestamp.proto";
message Page { int32 size = 1; string token = 2; }
message Audit { string who = 1; google.protobuf.Timestamp at = 2; }
enum Level { LEVEL_UNSPECIFIED = 0; LEVEL_LOW = 1; LEVEL_HIGH = 2; }
)";

// Tagged uses Audit from the file above, so importing this one gives the linker a chain of files
// to follow and not just a flat list.
const char kTypes[] = R"(syntax = "proto3";
package bench.types;
import "shared/common.proto";
message Money { string currency = 1; int64 units = 2; int32 nanos = 3; }
message Tagged { map<string, string> tags = 1; bench.shared.Audit audit = 2; }
)";

// One schema: three messages (one nested), two services whose methods cover
// the four shapes; every third imports the shared files, every fifth the
// well-known types.
std::string Schema(int i) {
  // The two conditions are independent: 0 and 15 take both kinds of import, 3 only the shared
  // files, 5 only the well-known types, and 1 neither.
  bool shared = i % 3 == 0;
  bool wkt = i % 5 == 0;
  // The number in the package keeps the schemas apart, since all of them declare Request, Reply,
  // Event and Admin under the same short names.
  std::string s =
      "syntax = \"proto3\";\npackage bench.svc" + std::to_string(i) + ";\n";
  if (shared)
    s += "import \"shared/common.proto\";\nimport \"shared/types.proto\";\n";
  if (wkt) {
    s += "import \"google/protobuf/empty.proto\";\n"
         "import \"google/protobuf/timestamp.proto\";\n"
         "import \"google/protobuf/struct.proto\";\n";
  }
  // Field numbers are fixed whichever optional parts are added: 3 and 4 belong to the shared
  // types, 5 and 6 to the well-known ones, 7 to filters. A schema without them simply has gaps,
  // which protobuf allows.
  s += "message Request {\n  string id = 1;\n  repeated string fields = 2;\n";
  if (shared)
    s += "  bench.shared.Page page = 3;\n  bench.types.Money price = 4;\n";
  if (wkt)
    s += "  google.protobuf.Timestamp since = 5;\n  google.protobuf.Struct "
         "extra = 6;\n";
  // Filter is declared inside Request, so the repeated field after it can use the short name. This
  // also closes the message opened above, and must therefore come after the optional fields.
  s += "  message Filter { string key = 1; oneof v { string text = 2; int64 "
       "num = 3; } }\n"
       "  repeated Filter filters = 7;\n}\n";
  s += "message Reply {\n  string id = 1;\n  bytes body = 2;\n  map<string, "
       "int64> counts = 3;\n";
  if (shared)
    s += "  bench.shared.Level level = 4;\n  bench.types.Tagged tagged = 5;\n";
  s += "}\nmessage Event { string kind = 1; double value = 2; uint64 seq = 3; "
       "}\n";
  // Empty can be named only where its file was imported, that is when wkt is set. Other schemas
  // use their own Event in the same places, so Put returns google.protobuf.Empty in schema 5 and
  // Event in schema 1.
  std::string empty = wkt ? "google.protobuf.Empty" : "Event";
  s += "service Store" + std::to_string(i) +
       " {\n"
       "  rpc Get(Request) returns (Reply);\n"
       "  rpc List(Request) returns (stream Reply);\n"
       "  rpc Put(stream Request) returns (" +
       empty +
       ");\n"
       "  rpc Sync(stream Event) returns (stream Event);\n}\n";
  // Only Store carries the schema's number. Admin has the same short name everywhere and is told
  // apart by its package alone.
  s += "service Admin {\n  rpc Ping(" + empty + ") returns (" + empty +
       ");\n"
       "  rpc Watch(Request) returns (stream Event);\n}\n";
  return s;
}

// Creates the directories, then the shared files and the program, then the schemas, and the index
// last, so that an index newly written here has all its files in place. The first failure ends the
// run with 1.
int Schemas(const std::string& dir, int n) {
  if (!MkdirAll(dir + "/protos/shared") || !MkdirAll(dir + "/bin")) return 1;
  if (!Write(dir + "/protos/shared/common.proto", kCommon) ||
      !Write(dir + "/protos/shared/types.proto", kTypes) ||
      !Write(dir + "/bin/app", std::string(4096, 'x'))) {
    return 1;
  }
  std::string index = "{\"name\":\"bench\",\"protos\":[\n";
  for (int i = 0; i < n; ++i) {
    std::string name = "svc" + std::to_string(i) + ".proto";
    if (!Write(dir + "/protos/" + name, Schema(i))) return 1;
    // The separator goes before each entry but the first, which leaves no trailing comma for JSON
    // to reject. Every fourth entry also names its lib: entry 4 gets "lib":"group/l4", while entry
    // 5 has no lib key at all. Paths are relative to DIR, where the index itself is written.
    index +=
        std::string(i ? ",\n" : "") + "{\"path\":\"protos/" + name +
        "\",\"permissions\":[\"net\",\"store.read\"]" +
        (i % 4 == 0 ? ",\"lib\":\"group/l" + std::to_string(i) + "\"" : "") +
        "}";
  }
  // Both implementor names, one plain and one with a slash, point to the same 4096-byte file.
  index +=
      "\n],\"implementors\":{\"app\":\"bin/app\",\"tools/app\":\"bin/app\"}}\n";
  return Write(dir + "/quaven.index", index) ? 0 : 1;
}

// The API tree's schemas. A line "//~N" stands for N lines of doc comment:
// real files of this kind are mostly comments, which the tokenizer reads.
const char kHttp[] = R"(syntax = "proto3";
//~12
package google.api;
option cc_enable_arenas = true;
option java_multiple_files = true;
option java_outer_classname = "HttpProto";
option java_package = "com.google.api";
//~8
message Http {
  //~4
  repeated HttpRule rules = 1;
  //~6
  bool fully_decode_reserved_expansion = 2;
}
//~150
message HttpRule {
  //~4
  string selector = 1;
  //~3
  oneof pattern {
    //~2
    string get = 2;
    //~2
    string put = 3;
    //~2
    string post = 4;
    //~2
    string delete = 5;
    //~2
    string patch = 6;
    //~5
    CustomHttpPattern custom = 8;
  }
  //~8
  string body = 7;
  //~5
  string response_body = 12;
  //~4
  repeated HttpRule additional_bindings = 11;
}
//~2
message CustomHttpPattern {
  //~1
  string kind = 1;
  //~1
  string path = 2;
}
)";

// HttpRule needs no prefix because http.proto declares it in the same package. The extension
// defined here is what allows the option (google.api.http) on the methods of the operations file
// and of the service schemas. Extending MethodOptions is the reason for importing
// descriptor.proto.
const char kAnnotations[] = R"(syntax = "proto3";
//~12
package google.api;
import "google/api/http.proto";
import "google/protobuf/descriptor.proto";
option java_multiple_files = true;
option java_outer_classname = "AnnotationsProto";
option java_package = "com.google.api";
extend google.protobuf.MethodOptions {
  //~2
  HttpRule http = 72295728;
}
)";

// proto3 requires the first enum value to be zero; the rest may come in any order, as 6 and 7 do
// here before 1. ClientLibrarySettings in the client file uses this type, so that file imports
// this one.
const char kLaunchStage[] = R"(syntax = "proto3";
//~12
package google.api;
option java_package = "com.google.api";
//~2
enum LaunchStage {
  //~1
  LAUNCH_STAGE_UNSPECIFIED = 0;
  //~3
  UNIMPLEMENTED = 6;
  //~3
  PRELAUNCH = 7;
  //~6
  EARLY_ACCESS = 1;
  //~8
  ALPHA = 2;
  //~5
  BETA = 3;
  //~3
  GA = 4;
  //~4
  DEPRECATED = 5;
}
)";

// Defines the options method_signature, default_host and oauth_scopes that the service schemas
// set. Several messages use types declared further down, such as JavaSettings, which protobuf
// accepts because names are resolved once the whole file is read. method_signature is repeated, so
// one method may carry several signatures.
const char kClient[] = R"(syntax = "proto3";
//~12
package google.api;
import "google/api/launch_stage.proto";
import "google/protobuf/descriptor.proto";
import "google/protobuf/duration.proto";
option java_multiple_files = true;
option java_outer_classname = "ClientProto";
option java_package = "com.google.api";
extend google.protobuf.MethodOptions {
  //~40
  repeated string method_signature = 1051;
}
extend google.protobuf.ServiceOptions {
  //~10
  string default_host = 1049;
  //~16
  string oauth_scopes = 1050;
  //~3
  string api_version = 525000001;
}
//~1
message CommonLanguageSettings {
  //~3
  string reference_docs_uri = 1 [deprecated = true];
  //~1
  repeated ClientLibraryDestination destinations = 2;
  //~1
  SelectiveGapicGeneration selective_gapic_generation = 3;
}
//~1
message ClientLibrarySettings {
  //~1
  string version = 1;
  //~1
  LaunchStage launch_stage = 2;
  //~2
  bool rest_numeric_enums = 3;
  //~1
  JavaSettings java_settings = 21;
  //~1
  CppSettings cpp_settings = 22;
  //~1
  PhpSettings php_settings = 23;
  //~1
  PythonSettings python_settings = 24;
  //~1
  NodeSettings node_settings = 25;
  //~1
  DotnetSettings dotnet_settings = 26;
  //~1
  RubySettings ruby_settings = 27;
  //~1
  GoSettings go_settings = 28;
}
//~3
message Publishing {
  //~2
  repeated MethodSettings method_settings = 2;
  //~2
  string new_issue_uri = 101;
  //~2
  string documentation_uri = 102;
  //~2
  string api_short_name = 103;
  //~1
  string github_label = 104;
  //~2
  repeated string codeowner_github_teams = 105;
  //~2
  string doc_tag_prefix = 106;
  //~1
  ClientLibraryOrganization organization = 107;
  //~3
  repeated ClientLibrarySettings library_settings = 109;
  //~4
  string proto_reference_documentation_uri = 110;
  //~3
  string rest_reference_documentation_uri = 111;
}
//~1
message JavaSettings {
  //~12
  string library_package = 1;
  //~16
  map<string, string> service_class_names = 2;
  //~1
  CommonLanguageSettings common = 3;
}
//~1
message CppSettings {
  //~1
  CommonLanguageSettings common = 1;
}
//~1
message PhpSettings {
  //~1
  CommonLanguageSettings common = 1;
}
//~1
message PythonSettings {
  //~2
  message ExperimentalFeatures {
    //~4
    bool rest_async_io_enabled = 1;
    //~3
    bool protobuf_pythonic_types_enabled = 2;
  }
  //~1
  CommonLanguageSettings common = 1;
  //~1
  ExperimentalFeatures experimental_features = 2;
}
//~1
message NodeSettings {
  //~1
  CommonLanguageSettings common = 1;
}
//~1
message DotnetSettings {
  //~1
  CommonLanguageSettings common = 1;
  //~8
  map<string, string> renamed_services = 2;
  //~5
  map<string, string> renamed_resources = 3;
  //~4
  repeated string ignored_resources = 4;
  //~5
  repeated string forced_namespace_aliases = 5;
  //~4
  repeated string handwritten_signatures = 6;
}
//~1
message RubySettings {
  //~1
  CommonLanguageSettings common = 1;
}
//~1
message GoSettings {
  //~1
  CommonLanguageSettings common = 1;
  //~10
  map<string, string> renamed_services = 2;
}
//~1
message MethodSettings {
  //~6
  message LongRunning {
    //~2
    google.protobuf.Duration initial_poll_delay = 1;
    //~2
    float poll_delay_multiplier = 2;
    //~2
    google.protobuf.Duration max_poll_delay = 3;
    //~2
    google.protobuf.Duration total_poll_timeout = 4;
  }
  //~10
  string selector = 1;
  //~14
  LongRunning long_running = 2;
  //~12
  repeated string auto_populated_fields = 3;
}
//~2
enum ClientLibraryOrganization {
  //~1
  CLIENT_LIBRARY_ORGANIZATION_UNSPECIFIED = 0;
  //~1
  CLOUD = 1;
  //~1
  ADS = 2;
  //~1
  PHOTOS = 3;
  //~1
  STREET_VIEW = 4;
  //~1
  SHOPPING = 5;
  //~1
  GEO = 6;
  //~1
  GENERATIVE_AI = 7;
}
//~1
enum ClientLibraryDestination {
  //~2
  CLIENT_LIBRARY_DESTINATION_UNSPECIFIED = 0;
  //~2
  GITHUB = 10;
  //~1
  PACKAGE_MANAGER = 20;
}
//~2
message SelectiveGapicGeneration {
  //~2
  repeated string methods = 1;
  //~4
  bool generate_omitted_as_internal = 2;
}
)";

// The extension is a repeated enum, so a field may set it more than once, each time adding one
// value. The service schemas write it as (google.api.field_behavior) = REQUIRED and need this file
// imported for both the option and the value name.
const char kFieldBehavior[] = R"(syntax = "proto3";
//~12
package google.api;
import "google/protobuf/descriptor.proto";
option java_multiple_files = true;
option java_outer_classname = "FieldBehaviorProto";
option java_package = "com.google.api";
//~10
extend google.protobuf.FieldOptions {
  //~12
  repeated google.api.FieldBehavior field_behavior = 1052 [packed = false];
}
//~5
enum FieldBehavior {
  //~1
  FIELD_BEHAVIOR_UNSPECIFIED = 0;
  //~3
  OPTIONAL = 1;
  //~5
  REQUIRED = 2;
  //~4
  OUTPUT_ONLY = 3;
  //~3
  INPUT_ONLY = 4;
  //~5
  IMMUTABLE = 5;
  //~6
  UNORDERED_LIST = 6;
  //~6
  NON_EMPTY_DEFAULT = 7;
  //~12
  IDENTIFIER = 8;
}
)";

// The number 1053 appears twice without a clash, because extension numbers are counted per
// extended message: one use extends FileOptions and the other MessageOptions. pattern is repeated,
// which lets the Shelf message of the service schemas give two of them.
const char kResource[] = R"(syntax = "proto3";
//~12
package google.api;
import "google/protobuf/descriptor.proto";
option cc_enable_arenas = true;
option java_multiple_files = true;
option java_outer_classname = "ResourceProto";
option java_package = "com.google.api";
extend google.protobuf.FieldOptions {
  //~1
  google.api.ResourceReference resource_reference = 1055;
}
extend google.protobuf.FileOptions {
  //~24
  repeated google.api.ResourceDescriptor resource_definition = 1053;
}
extend google.protobuf.MessageOptions {
  //~1
  google.api.ResourceDescriptor resource = 1053;
}
//~60
message ResourceDescriptor {
  //~2
  enum History {
    //~1
    HISTORY_UNSPECIFIED = 0;
    //~2
    ORIGINALLY_SINGLE_PATTERN = 1;
    //~3
    FUTURE_MULTI_PATTERN = 2;
  }
  //~1
  enum Style {
    //~1
    STYLE_UNSPECIFIED = 0;
    //~8
    DECLARATIVE_FRIENDLY = 1;
  }
  //~14
  string type = 1;
  //~24
  repeated string pattern = 2;
  //~3
  string name_field = 3;
  //~20
  History history = 4;
  //~10
  string plural = 5;
  //~5
  string singular = 6;
  //~4
  repeated Style style = 10;
}
//~2
message ResourceReference {
  //~24
  string type = 1;
  //~10
  string child_type = 2;
}
)";

// Belongs to package google.rpc, unlike the google.api files, so users write google.rpc.Status in
// full. Both Operation.error and Shelf.last_error refer to it.
const char kStatus[] = R"(syntax = "proto3";
//~12
package google.rpc;
import "google/protobuf/any.proto";
option cc_enable_arenas = true;
option java_multiple_files = true;
option java_outer_classname = "StatusProto";
option java_package = "com.google.rpc";
//~8
message Status {
  //~2
  int32 code = 1;
  //~3
  string message = 2;
  //~2
  repeated google.protobuf.Any details = 3;
}
)";

const char kOperations[] = R"(syntax = "proto3";
//~12
package google.longrunning;
import "google/api/annotations.proto";
import "google/api/client.proto";
import "google/protobuf/any.proto";
import "google/protobuf/descriptor.proto";
import "google/protobuf/duration.proto";
import "google/protobuf/empty.proto";
import "google/rpc/status.proto";
option cc_enable_arenas = true;
option java_multiple_files = true;
option java_outer_classname = "OperationsProto";
option java_package = "com.google.longrunning";
extend google.protobuf.MethodOptions {
  //~8
  google.longrunning.OperationInfo operation_info = 1049;
}
//~10
service Operations {
  option (google.api.default_host) = "longrunning.googleapis.com";
  //~4
  rpc ListOperations(ListOperationsRequest) returns (ListOperationsResponse) {
    option (google.api.http) = {
      get: "/v1/{name=operations}"
    };
    option (google.api.method_signature) = "name,filter";
  }
  //~3
  rpc GetOperation(GetOperationRequest) returns (Operation) {
    option (google.api.http) = {
      get: "/v1/{name=operations/**}"
    };
    option (google.api.method_signature) = "name";
  }
  //~4
  rpc DeleteOperation(DeleteOperationRequest) returns (google.protobuf.Empty) {
    option (google.api.http) = {
      delete: "/v1/{name=operations/**}"
    };
    option (google.api.method_signature) = "name";
  }
  //~12
  rpc CancelOperation(CancelOperationRequest) returns (google.protobuf.Empty) {
    option (google.api.http) = {
      post: "/v1/{name=operations/**}:cancel"
      body: "*"
    };
    option (google.api.method_signature) = "name";
  }
  //~10
  rpc WaitOperation(WaitOperationRequest) returns (Operation) {}
}
//~2
message Operation {
  //~3
  string name = 1;
  //~4
  google.protobuf.Any metadata = 2;
  //~3
  bool done = 3;
  //~4
  oneof result {
    //~1
    google.rpc.Status error = 4;
    //~8
    google.protobuf.Any response = 5;
  }
}
//~1
message GetOperationRequest {
  //~1
  string name = 1;
}
//~1
message ListOperationsRequest {
  //~1
  string name = 4;
  //~1
  string filter = 1;
  //~1
  int32 page_size = 2;
  //~1
  string page_token = 3;
}
//~1
message ListOperationsResponse {
  //~1
  repeated Operation operations = 1;
  //~1
  string next_page_token = 2;
}
//~1
message CancelOperationRequest {
  //~1
  string name = 1;
}
//~1
message DeleteOperationRequest {
  //~1
  string name = 1;
}
//~1
message WaitOperationRequest {
  //~1
  string name = 1;
  //~3
  google.protobuf.Duration timeout = 2;
}
//~20
message OperationInfo {
  //~10
  string response_type = 1;
  //~8
  string metadata_type = 2;
}
)";

// A service schema of the API tree: resources with references and field
// behaviour, HTTP bindings, signatures and a long-running method.
std::string ApiSchema(int i) {
  // The number enters only the package name, so all N schemas cost the same to parse and differ
  // just enough not to collide: schema 3 is bench.api.v3.
  const std::string n = std::to_string(i);
  // The result still holds "//~N" marks and is meant to go through Expand. Left as they are, they
  // would be read as single comment lines, and the schema would be valid but much shorter.
  return "syntax = \"proto3\";\n//~6\npackage bench.api.v" + n + ";\n" + R"(
import "google/api/annotations.proto";
import "google/api/client.proto";
import "google/api/field_behavior.proto";
import "google/api/resource.proto";
import "google/longrunning/operations.proto";
import "google/protobuf/empty.proto";
import "google/protobuf/field_mask.proto";
import "google/protobuf/timestamp.proto";
import "google/rpc/status.proto";
option java_multiple_files = true;
//~3
service Shelves {
  option (google.api.default_host) = "shelves.example.com";
  option (google.api.oauth_scopes) = "https://example.com/auth/shelves";
  //~2
  rpc GetShelf(GetShelfRequest) returns (Shelf) {
    option (google.api.http) = { get: "/v1/{name=shelves/*}" };
    option (google.api.method_signature) = "name";
  }
  //~2
  rpc ListShelves(ListShelvesRequest) returns (ListShelvesResponse) {
    option (google.api.http) = { get: "/v1/shelves" };
  }
  //~2
  rpc CreateShelf(CreateShelfRequest) returns (Shelf) {
    option (google.api.http) = { post: "/v1/shelves" body: "shelf" };
    option (google.api.method_signature) = "shelf";
  }
  //~2
  rpc UpdateShelf(UpdateShelfRequest) returns (Shelf) {
    option (google.api.http) = {
      patch: "/v1/{shelf.name=shelves/*}"
      body: "shelf"
      additional_bindings { put: "/v1/{shelf.name=shelves/*}" body: "shelf" }
    };
    option (google.api.method_signature) = "shelf,update_mask";
  }
  //~2
  rpc DeleteShelf(DeleteShelfRequest) returns (google.protobuf.Empty) {
    option (google.api.http) = { delete: "/v1/{name=shelves/*}" };
    option (google.api.method_signature) = "name";
  }
  //~2
  rpc ArchiveShelves(ArchiveShelvesRequest)
      returns (google.longrunning.Operation) {
    option (google.api.http) = { post: "/v1/shelves:archive" body: "*" };
    option (google.longrunning.operation_info) = {
      response_type: "ArchiveShelvesResponse"
      metadata_type: "ArchiveShelvesMetadata"
    };
  }
  //~2
  rpc WatchShelves(ListShelvesRequest) returns (stream Shelf);
}
//~2
message Shelf {
  option (google.api.resource) = {
    type: "shelves.example.com/Shelf"
    pattern: "shelves/{shelf}"
    pattern: "projects/{project}/shelves/{shelf}"
  };
  //~1
  string name = 1 [(google.api.field_behavior) = IDENTIFIER];
  //~1
  string theme = 2 [(google.api.field_behavior) = REQUIRED];
  //~1
  google.protobuf.Timestamp create_time = 3
      [(google.api.field_behavior) = OUTPUT_ONLY];
  //~1
  map<string, string> labels = 4;
  //~1
  repeated Book books = 5;
  //~1
  google.rpc.Status last_error = 6 [(google.api.field_behavior) = OUTPUT_ONLY];
}
//~1
message Book {
  string title = 1;
  repeated string authors = 2;
  int32 pages = 3;
  enum Format { FORMAT_UNSPECIFIED = 0; PAPER = 1; EBOOK = 2; }
  Format format = 4;
}
message GetShelfRequest {
  string name = 1 [
    (google.api.field_behavior) = REQUIRED,
    (google.api.resource_reference) = { type: "shelves.example.com/Shelf" }
  ];
}
message ListShelvesRequest {
  int32 page_size = 1;
  string page_token = 2;
  string filter = 3 [(google.api.field_behavior) = OPTIONAL];
}
message ListShelvesResponse {
  repeated Shelf shelves = 1;
  string next_page_token = 2;
}
message CreateShelfRequest {
  Shelf shelf = 1 [(google.api.field_behavior) = REQUIRED];
}
message UpdateShelfRequest {
  Shelf shelf = 1 [(google.api.field_behavior) = REQUIRED];
  google.protobuf.FieldMask update_mask = 2;
}
message DeleteShelfRequest {
  string name = 1 [
    (google.api.field_behavior) = REQUIRED,
    (google.api.resource_reference) = { type: "shelves.example.com/Shelf" }
  ];
}
message ArchiveShelvesRequest { repeated string names = 1; }
message ArchiveShelvesResponse { int32 archived = 1; }
message ArchiveShelvesMetadata { google.protobuf.Timestamp start_time = 1; }
)";
}

// `text` with every "//~N" line replaced by N comment lines, indented alike.
std::string Expand(const std::string& text) {
  // Works line by line: a mark becomes its N lines and everything else is copied through. The
  // output always ends each line with a newline, even if the input's last line had none.
  std::string out;
  size_t at = 0;
  // Runs on across the whole text and is not reset per mark, so no two generated lines are equal.
  // After a first "//~12" has used 0 to 11, a following "//~8" starts at 12.
  int k = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline ends at the end of the text; at then becomes size + 1 and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    // npos means the line is empty or all spaces. It has to be ruled out before compare, which
    // throws on a position beyond the end of the string.
    const size_t indent = line.find_first_not_of(' ');
    if (indent != std::string::npos && line.compare(indent, 3, "//~") == 0) {
      // Reads the digits after the three characters of the mark. For "  //~3" the indent is 2 and
      // n is 3, which gives three comment lines, each indented by two spaces.
      const int n = atoi(line.c_str() + indent + 3);
      for (int j = 0; j < n; ++j, ++k) {
        out += line.substr(0, indent) +
               "// What the element below is for, line " + std::to_string(k) +
               " of its text.\n";
      }
    } else {
      out += line + "\n";
    }
    at = end + 1;
  }
  return out;
}

// Lays out the fixed files first and then N service schemas that import them. Every text passes
// through Expand before it is written.
int Api(const std::string& dir, int n) {
  const std::string root = dir + "/protos";
  // Each name starts with a slash because it is appended to root directly. The parents, including
  // root itself, are made by MkdirAll, and this must happen before the writes below.
  for (const char* d :
       {"/google/api", "/google/longrunning", "/google/rpc", "/svc"}) {
    if (!MkdirAll(root + d)) return 1;
  }
  // These paths must equal the import strings inside the texts, since root is the directory that
  // imports are named from. The google/protobuf files are not written here, so the reader of the
  // tree has to supply them.
  const std::pair<const char*, const char*> files[] = {
      {"google/api/http.proto", kHttp},
      {"google/api/annotations.proto", kAnnotations},
      {"google/api/launch_stage.proto", kLaunchStage},
      {"google/api/client.proto", kClient},
      {"google/api/field_behavior.proto", kFieldBehavior},
      {"google/api/resource.proto", kResource},
      {"google/rpc/status.proto", kStatus},
      {"google/longrunning/operations.proto", kOperations},
  };
  for (const auto& [name, text] : files) {
    if (!Write(root + "/" + name, Expand(text))) return 1;
  }
  // Only the service schemas are listed; the google files are reached through their imports.
  // Entries carry a path alone, with no permissions or lib, and there is no implementors object.
  std::string index = "{\"name\":\"api\",\"protos\":[\n";
  for (int i = 0; i < n; ++i) {
    const std::string name = "svc/shelves" + std::to_string(i) + ".proto";
    if (!Write(root + "/" + name, Expand(ApiSchema(i)))) return 1;
    index += std::string(i ? ",\n" : "") + "{\"path\":\"protos/" + name + "\"}";
  }
  index += "\n]}\n";
  return Write(dir + "/quaven.index", index) ? 0 : 1;
}

// Builds the whole index in memory and writes it once. The paths in it are just text, so the index
// can grow large without any schema or program on disk.
int Deps(const std::string& file, int protos, int impls) {
  std::string s = "{\"name\":\"deps\",\"protos\":[";
  // The sizes are estimates: entry 5 takes 72 characters without its comma, and longer numbers
  // take more. A low guess costs only a reallocation. The casts come before the multiplication so
  // that large counts are not multiplied as int.
  s.reserve(static_cast<size_t>(protos) * 80 + static_cast<size_t>(impls) * 60);
  for (int i = 0; i < protos; ++i) {
    // The remainder spreads the schemas over at most 97 directories, so entry 97 is back in
    // group0. Its path still differs from entry 0's, because service_97 carries the full number.
    s += std::string(i ? "," : "") + "{\"path\":\"api/group" +
         std::to_string(i % 97) + "/service_" + std::to_string(i) +
         ".proto\",\"lib\":\"lib" + std::to_string(i) +
         "\",\"permissions\":[\"net\"]}";
  }
  s += "],\"implementors\":{";
  for (int i = 0; i < impls; ++i) {
    s += std::string(i ? "," : "") + "\"app/" + std::to_string(i) +
         "\":\"bin/app-" + std::to_string(i) + "\"";
  }
  s += "}}\n";
  return Write(file, s) ? 0 : 1;
}

// Makes a large program cheaply: the file gets its length without its contents being written.
int Registry(const std::string& dir, long mib) {
  if (!MkdirAll(dir)) return 1;
  std::string prog = dir + "/prog.bin";
  // O_TRUNC drops old contents first, so a rerun does not keep data blocks from an earlier file.
  int fd = open(prog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
  // The shift turns MiB into bytes, so 3 becomes 3145728. Growing an empty file this way leaves a
  // hole that reads as zeros. The test on fd comes first, so ftruncate never sees a failed
  // descriptor and errno belongs to the call that failed.
  if (fd < 0 || ftruncate(fd, mib << 20) != 0) {
    fprintf(stderr, "fixtures: %s: %s\n", prog.c_str(), strerror(errno));
    return 1;
  }
  close(fd);
  return Write(dir + "/quaven.index",
               "{\"implementors\":{\"big\":\"prog.bin\"}}\n")
             ? 0
             : 1;
}

// Unlike the sparse file of Registry, this one has all its bytes written. The block is 1 MiB, so
// one write per step of the loop gives the requested size exactly.
int Data(const std::string& file, long mib) {
  std::vector<char> block(1 << 20);
  // A cheap fixed pattern, the same on each run: as unsigned bytes it starts 7, 138, 13, and it
  // repeats every 256 bytes.
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>(i * 131 + 7);
  FILE* f = fopen(file.c_str(), "w");
  if (f == nullptr) {
    fprintf(stderr, "fixtures: %s: %s\n", file.c_str(), strerror(errno));
    return 1;
  }
  for (long i = 0; i < mib; ++i) {
    // Changes one byte so that neighbouring blocks differ. Only the low eight bits are kept, so
    // block 256 equals block 0 again.
    block[0] = static_cast<char>(i);
    if (fwrite(block.data(), 1, block.size(), f) != block.size()) {
      fclose(f);
      return 1;
    }
  }
  // The last buffered bytes may be written only on closing, so a failure here counts as a failed
  // run.
  return fclose(f) == 0 ? 0 : 1;
}

// One schema of `n` messages, written as it goes.
int Big(const std::string& dir, long n) {
  if (!MkdirAll(dir + "/api")) return 1;
  const std::string file = dir + "/api/big.proto";
  FILE* f = fopen(file.c_str(), "w");
  if (f == nullptr) {
    fprintf(stderr, "fixtures: %s: %s\n", file.c_str(), strerror(errno));
    return 1;
  }
  fprintf(f, "syntax = \"proto3\";\npackage big;\n");
  for (long i = 0; i < n; ++i) {
    fprintf(
        f, "message Msg%07ld { string name = 1; int32 id = 2; bool on = 3; }\n",
        i);
  }
  fprintf(f, "service Big { rpc Get(Msg%07d) returns (Msg%07d); }\n", 0, 0);
  if (fclose(f) != 0) return 1;
  return Write(dir + "/quaven.index",
               "{\"protos\":[{\"path\":\"api/big.proto\"}]}\n")
             ? 0
             : 1;
}

}  // namespace

// One schema of the tree: a few messages that use what it imports.
std::string TreeSchema(const std::string& package,
                       const std::vector<std::string>& imports,
                       const std::vector<std::string>& types, bool service) {
  // Item, Page and State have the same names in every schema of the tree; the package passed in
  // keeps them apart. Callers rely on this when they build type names such as bench.base.b0.Item.
  std::string s = "syntax = \"proto3\";\npackage " + package + ";\n";
  for (const std::string& i : imports) s += "import \"" + i + "\";\n";
  // Added to every schema whatever its level, because Item.at needs it. Callers must not list it
  // in imports as well.
  s += "import \"google/protobuf/timestamp.proto\";\n";
  s +=
      "message Item {\n  string id = 1;\n  google.protobuf.Timestamp at = 2;\n";
  // Numbers 1 and 2 are taken by id and at, and 20 and 21 by the fields added after the loop, so
  // types has room for 17 entries, 3 to 19. The number also forms the field's name: the first type
  // gives a line like "bench.base.b0.Item f3 = 3;".
  int field = 3;
  for (const std::string& t : types) {
    s += "  " + t + " f" + std::to_string(field) + " = " +
         std::to_string(field) + ";\n";
    ++field;
  }
  s += "  map<string, int64> counts = 20;\n  repeated string tags = 21;\n}\n";
  s += "message Page { repeated Item items = 1; string next = 2; }\n";
  s += "enum State { STATE_UNSPECIFIED = 0; STATE_ON = 1; STATE_OFF = 2; }\n";
  // Only the top level of the tree asks for a service. Its four methods cover the four shapes:
  // unary, server streaming, client streaming and both ways.
  if (service) {
    s += "service Api {\n"
         "  rpc Get(Item) returns (Item);\n"
         "  rpc List(Page) returns (stream Item);\n"
         "  rpc Put(stream Item) returns (Page);\n"
         "  rpc Sync(stream Item) returns (stream Item);\n}\n";
  }
  return s;
}

// "b12" and the like, built by appending (GCC 12 misreads the operator+
// chains with -O3 as overlapping copies).
std::string Name(char kind, int i) {
  std::string s(1, kind);
  s += std::to_string(i);
  return s;
}

// Builds the tree from the bottom up: base schemas, then common ones that import base, then
// services that import common. Imports are named from DIR/protos, so they start with "bench/"
// although root already ends in it.
int Tree(const std::string& dir, int n) {
  // For N = 10 this gives 2 base, 2 common and 6 services, since the division rounds down and the
  // services take the rest. Each level has at least one schema, so N = 1 still writes three. The
  // minimum also keeps the remainders below from dividing by zero.
  const int base = std::max(n / 4, 1), common = std::max(n / 4, 1),
            services = std::max(n - base - common, 1);
  const std::string root = dir + "/protos/bench";
  if (!MkdirAll(root + "/base") || !MkdirAll(root + "/common") ||
      !MkdirAll(dir + "/bin") || !Write(dir + "/bin/app", "app")) {
    return 1;
  }
  // The lowest level imports nothing from the tree, only the timestamp file that TreeSchema adds.
  for (int i = 0; i < base; ++i) {
    const std::string b = Name('b', i);
    if (!Write(root + "/base/" + b + ".proto",
               TreeSchema("bench.base." + b, {}, {}, false))) {
      return 1;
    }
  }
  for (int i = 0; i < common; ++i) {
    const std::string c = Name('c', i);
    const std::string b1 = Name('b', i % base);
    // The next base schema, wrapping at the end: with two of them, c0 imports b0 and b1, and c1
    // imports b1 and b0. Each base schema is thus shared by several common ones when the counts
    // allow.
    const std::string b2 = Name('b', (i + 1) % base);
    std::vector<std::string> imports = {"bench/base/" + b1 + ".proto"};
    std::vector<std::string> types = {"bench.base." + b1 + ".Item"};
    // With a single base schema both names are b0, and protobuf rejects a file that lists the same
    // import twice. The second type is Page where the first is Item, so both messages are used
    // across files.
    if (b2 != b1) {
      imports.push_back("bench/base/" + b2 + ".proto");
      types.push_back("bench.base." + b2 + ".Page");
    }
    if (!Write(root + "/common/" + c + ".proto",
               TreeSchema("bench.common." + c, imports, types, false))) {
      return 1;
    }
  }
  std::string index = "{\"name\":\"tree\",\"protos\":[\n";
  for (int i = 0; i < services; ++i) {
    const std::string s = Name('s', i);
    // The same pairing one level up: service 5 over two common schemas takes c1 and then c0.
    const std::string c1 = Name('c', i % common);
    const std::string c2 = Name('c', (i + 1) % common);
    std::vector<std::string> imports = {"bench/common/" + c1 + ".proto"};
    std::vector<std::string> types = {"bench.common." + c1 + ".Item"};
    if (c2 != c1) {
      imports.push_back("bench/common/" + c2 + ".proto");
      types.push_back("bench.common." + c2 + ".Page");
    }
    // Used both for the file and for its index entry, so the two cannot drift apart. Each service
    // has its own directory, bench/svc/s0/v1/s0.proto for the first, and the package
    // bench.svc.s0.v1 follows the same steps.
    const std::string rel = "bench/svc/" + s + "/v1/" + s + ".proto";
    if (!MkdirAll(root + "/svc/" + s + "/v1") ||
        !Write(dir + "/protos/" + rel,
               TreeSchema("bench.svc." + s + ".v1", imports, types, true))) {
      return 1;
    }
    // Base and common schemas are left out of the index on purpose of the layout: they are found
    // only by following the services' imports.
    index += std::string(i ? ",\n" : "") + "{\"path\":\"protos/" + rel +
             "\",\"permissions\":[\"net\"]}";
  }
  index += "\n],\"implementors\":{\"app\":\"bin/app\"}}\n";
  return Write(dir + "/quaven.index", index) ? 0 : 1;
}

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "schemas" && argc == 4) return Schemas(argv[2], atoi(argv[3]));
  if (mode == "deps" && argc == 5)
    return Deps(argv[2], atoi(argv[3]), atoi(argv[4]));
  if (mode == "registry" && argc == 4) return Registry(argv[2], atol(argv[3]));
  if (mode == "data" && argc == 4) return Data(argv[2], atol(argv[3]));
  if (mode == "api" && argc == 4) return Api(argv[2], atoi(argv[3]));
  if (mode == "tree" && argc == 4) return Tree(argv[2], atoi(argv[3]));
  if (mode == "big" && argc == 4) return Big(argv[2], atol(argv[3]));
  fprintf(stderr,
          "usage: fixtures schemas DIR N | deps FILE P I | registry DIR MIB | "
          "data FILE MIB | api DIR N | tree DIR N | big DIR N\n");
  return 2;
}
