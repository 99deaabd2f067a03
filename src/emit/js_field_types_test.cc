#include "emit/js_field_types.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "schema_test_util.h"

namespace quaven::js {
namespace {

TEST(JsFieldTypesTest, NumberLiterals) {
  struct Case {
    double v;
    const char* want;
  };
  // As the toolchain writes these defaults.
  const Case doubles[] = {
      {1.5, "1.5"},
      {100, "100.0"},
      {-0.0, "-0.0"},
      {1e300, "1.0E300"},
      {1.5e300, "1.5E300"},
      {1e-300, "1.0E-300"},
      {1e-5, "1.0E-5"},
      {0.0001, "0.0001"},
      {1e15, "1.0E15"},
      {1e16, "1.0E16"},
      {123456789012345678.0, "1.2345678901234568E17"},
      {0.30000000000000004, "0.30000000000000004"},
      {5e-324, "4.94065645841247E-324"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : doubles) EXPECT_EQ(DoubleLiteral(c.v), c.want) << c.want;
  const Case floats[] = {
      {0.1, "0.1"},       {-2.25, "-2.25"}, {1e10, "1.0E10"},
      {3.4e38, "3.4E38"}, {1e-7, "1.0E-7"}, {16777217, "16777216.0"},
  };
  for (const Case& c : floats) {
    EXPECT_EQ(FloatLiteral(static_cast<float>(c.v)), c.want) << c.want;
  }
}

TEST(JsFieldTypesTest, StringLiteralBodies) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"plain ?`${}#~/", "plain ?`${}#~/"},
      {"a\"b'c\\d\ne", "a\\x22b\\x27c\\\\d\\ne"},
      {"<>&=", "\\x3c\\x3e\\x26\\x3d"},
      {std::string("\t\r\b\f\v\0\x1f\x7f", 8),
       "\\t\\r\\b\\f\\x0b\\x00\\x1f\\x7f"},
      {"\xc3\xa9\xe2\x82\xac\xe2\x80\xa8", "\\xe9\\u20ac\\u2028"},
      // Stops at a code point above U+FFFF and at invalid UTF-8.
      {"\xe6\x97\xa5\xf0\x9f\x98\x80tail", "\\u65e5"},
      {"ok\xc3(", "ok"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StringLiteralBody(c.in), c.want) << c.want;
}

TEST(JsFieldTypesTest, Base64ReadsBytesAsSigned) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {std::string("x\0y\xff\"'", 6), "eAB5/yIn"},
      {"\x80", "gA=="},
      // A byte from 0x80 on sets every bit above it within its group.
      {"\x01\x80", "/4A="},
      {"\x80\x7f", "gH8="},
      {"\xe2\x82\xac", "//+s"},
      {"\x80\x80\x80\x80", "//+AgA=="},
  };
  for (const Case& c : cases) EXPECT_EQ(Base64(c.in), c.want) << c.want;
}

TEST(JsFieldTypesTest, FieldFacts) {
  testing::Schema p2(testing::SchemaFiles{{"f2.proto", R"(syntax = "proto2";
message M {
  optional uint32 u = 1 [default = 4294967295];
  optional int64 s = 2 [default = -5, jstype = JS_STRING];
  optional E e = 3;
  optional bytes b = 4 [default = "ab"];
  optional bool flag = 5;
  optional group G = 10 { optional int32 a = 20; optional int32 b = 5; }
  repeated int32 r = 6;
}
enum E { ONE = 1; TWO = 2; }
)"}});
  testing::Schema p3(testing::SchemaFiles{{"f3.proto", R"(syntax = "proto3";
message N {
  int32 plain = 1;
  optional int32 opt = 2;
  oneof o { int32 member = 3; }
  N msg = 4;
  fixed64 f = 5 [jstype = JS_STRING];
}
)"}});
  ASSERT_NE(p2.fd(), nullptr);
  ASSERT_NE(p3.fd(), nullptr);
  const auto& m = *p2.fd()->message_type(0);
  const auto& n = *p3.fd()->message_type(0);
  struct Case {
    const google::protobuf::FieldDescriptor* f;
    const char* value_type;
    const char* wire;
    const char* default_literal;
    bool presence;
    int index;
  };
  const auto* g = m.nested_type(0);
  const Case cases[] = {
      {m.FindFieldByName("u"), "number", "Uint32", "-1", true, 1},
      {m.FindFieldByName("s"), "string", "Int64String", "\"-5\"", true, 2},
      {m.FindFieldByName("e"), "!proto.E", "Enum", "1", true, 3},
      {m.FindFieldByName("b"), "!(string|Uint8Array)", "Bytes", "\"YWI=\"",
       true, 4},
      {m.FindFieldByName("flag"), "boolean", "Bool", "false", true, 5},
      {m.FindFieldByName("g"), "proto.M.G", "Group", "null", true, 10},
      {m.FindFieldByName("r"), "number", "Int32", "0", false, 6},
      {g->FindFieldByName("a"), "number", "Int32", "0", true, 10},
      {g->FindFieldByName("b"), "number", "Int32", "0", true, -5},
      {n.FindFieldByName("plain"), "number", "Int32", "0", false, 1},
      {n.FindFieldByName("opt"), "number", "Int32", "0", true, 2},
      {n.FindFieldByName("member"), "number", "Int32", "0", true, 3},
      {n.FindFieldByName("msg"), "proto.N", "Message", "null", true, 4},
      {n.FindFieldByName("f"), "string", "Fixed64String", "\"0\"", false, 5},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.f, nullptr);
    EXPECT_EQ(ValueType(*c.f), c.value_type) << c.f->name();
    EXPECT_EQ(WireName(*c.f), c.wire) << c.f->name();
    EXPECT_EQ(DefaultLiteral(*c.f), c.default_literal) << c.f->name();
    EXPECT_EQ(HasPresence(*c.f), c.presence) << c.f->name();
    EXPECT_EQ(JsIndex(*c.f), c.index) << c.f->name();
  }
  // The proto3 optional field's synthetic oneof is no group of its own.
  EXPECT_EQ(RealOneof(*n.FindFieldByName("opt")), nullptr);
  EXPECT_NE(RealOneof(*n.FindFieldByName("member")), nullptr);
}

}  // namespace
}  // namespace quaven::js
