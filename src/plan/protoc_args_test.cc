/*
 * Checks the command line for protoc as plain data: the exact arguments and their order, and the
 * form in which an import name is handed over. No process is started, and the files of the working
 * directory are a set of names in each row.
 */
#include "plan/protoc_args.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quaven {
namespace {

TEST(ProtocArgsTest, ArgumentsInOrder) {
  // The search list mixes an absolute directory, a relative one and ".", and each must come out as
  // its own -I in the given order.
  ProtocCall call{
      "/o/lib/chat", {"/p/api", "protos", "."}, {"/p/api/chat.proto"}};
  const std::vector<std::string> want = {
      "--plugin=protoc-gen-ts=/n/.bin/protoc-gen-ts",
      "--ts_out=service=grpc-web:/o/lib/chat",
      "--js_out=import_style=commonjs,binary:/o/lib/chat",
      "-I=/p/api",
      "-I=protos",
      "-I=.",
      "/p/api/chat.proto"};
  EXPECT_EQ(ProtocArgs("/n/.bin/protoc-gen-ts", call), want);
  // Paths with spaces stay one argument; an empty plugin path stays empty.
  ProtocCall spaced{"/o/my lib", {"/p/my dir"}, {"/p/my dir/a.proto"}};
  // No quotes are added around the spaces, because each vector element is one whole argument and
  // not text for a shell.
  EXPECT_EQ(
      ProtocArgs("", spaced),
      (std::vector<std::string>{
          "--plugin=protoc-gen-ts=", "--ts_out=service=grpc-web:/o/my lib",
          "--js_out=import_style=commonjs,binary:/o/my lib", "-I=/p/my dir",
          "/p/my dir/a.proto"}));
  // Several inputs, in order, after the search list.
  ProtocCall several{"/o/lib/_shared", {"."}, {"a/x.proto", "b/y.proto"}};
  EXPECT_EQ(ProtocArgs("p", several),
            (std::vector<std::string>{
                "--plugin=protoc-gen-ts=p",
                "--ts_out=service=grpc-web:/o/lib/_shared",
                "--js_out=import_style=commonjs,binary:/o/lib/_shared", "-I=.",
                "a/x.proto", "b/y.proto"}));
}

TEST(ProtocArgsTest, HowAnImportIsNamedToProtoc) {
  struct Case {
    const char* what;
    std::string name;
    size_t found_in;
    std::vector<std::string> proto_path;
    std::set<std::string> here;  // names that exist relative to the cwd
    std::string want;            // or the error
    bool fails;
  };
  // The rows follow the choices in ProtocInput(): a name that is no file here, or was found
  // through ".", goes as it is; otherwise the directory it was found in is put in front. The two
  // failing rows have an earlier directory that holds the joined path, as "protos" holds
  // "protos/v1/c.proto". In the last row "/s" comes first but is absolute, so it can't claim the
  // relative "protos/c.proto".
  const std::vector<Case> cases = {
      {"not a file here: protoc searches it as the parse did",
       "google/api/http.proto",
       1,
       {"/p/api", "protos", "."},
       {},
       "google/api/http.proto",
       false},
      {"found here, by the working directory",
       "a/b.proto",
       2,
       {"/p/api", "protos", "."},
       {"a/b.proto"},
       "a/b.proto",
       false},
      {"found in the schema's directory, also here: by its path there",
       "side.proto",
       0,
       {"/p", "."},
       {"side.proto"},
       "/p/side.proto",
       false},
      {"found in a relative root, also here: by its path there",
       "a/b.proto",
       1,
       {"/p/api", "protos", "."},
       {"a/b.proto"},
       "protos/a/b.proto",
       false},
      {"an earlier root would take the path under another name",
       "x.proto",
       2,
       {"/p", "/q", "/p/in", "."},
       {"x.proto"},
       "import \"x.proto\": protoc can't be given /p/in/x.proto under that "
       "name: it lies in /p too, which comes first in the import path",
       true},
      {"a relative earlier root too",
       "c.proto",
       2,
       {"/s", "protos", "protos/v1", "."},
       {"c.proto"},
       "import \"c.proto\": protoc can't be given protos/v1/c.proto under "
       "that name: it lies in protos too, which comes first in the import "
       "path",
       true},
      {"an absolute root does not take a relative path",
       "c.proto",
       1,
       {"/s", "protos", "."},
       {"c.proto"},
       "protos/c.proto",
       false},
  };
  for (const Case& c : cases) {
    // The callback answers from the row's own set, so "exists here" is true for just the names
    // listed there.
    Result<std::string> got =
        ProtocInput(c.name, c.found_in, c.proto_path,
                    [&](const std::string& n) { return c.here.count(n) != 0; });
    if (c.fails) {
      ASSERT_FALSE(got.ok()) << c.what;
      // The whole message is compared, so a change to its wording or quoting in ProtocInput() has
      // to be made here too.
      EXPECT_EQ(got.err().text(), c.want) << c.what;
    } else {
      // Stops the test before value() is asked of a result that holds an error, and prints that
      // error.
      ASSERT_TRUE(got.ok()) << c.what << ": " << got.err().text();
      EXPECT_EQ(got.value(), c.want) << c.what;
    }
  }
}

}  // namespace
}  // namespace quaven
