#include "emit/js_field_types.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "emit/js_names.h"

namespace quaven::js {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

namespace {

// Built by appending: g++ 12 at -O3 warns (-Wrestrict, falsely) on a
// literal added in front of a temporary string.
std::string Quoted(std::string_view body) {
  std::string s;
  s.reserve(body.size() + 2);
  return s.append(1, '"').append(body).append(1, '"');
}

// "1e+300" -> "1.0E300", "100" -> "100.0", "1.5" stays.
std::string JsNumber(std::string s) {
  const size_t e = s.find('e');
  if (e == std::string::npos) {
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  std::string mantissa = s.substr(0, e);
  if (mantissa.find('.') == std::string::npos) mantissa += ".0";
  std::string exp = s.substr(e + 1);
  std::string sign;
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
    if (exp[0] == '-') sign = "-";
    exp.erase(0, 1);
  }
  while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
  return mantissa + "E" + sign + exp;
}

std::string Printf(const char* format, double v) {
  char buf[64];
  snprintf(buf, sizeof buf, format, v);
  return buf;
}

std::string Hex2(unsigned v) {
  static constexpr char kHex[] = "0123456789abcdef";
  return {kHex[(v >> 4) & 15], kHex[v & 15]};
}

}  // namespace

bool IsStringInt(const FD& f) {
  switch (f.type()) {
    case FD::TYPE_INT64:
    case FD::TYPE_UINT64:
    case FD::TYPE_SINT64:
    case FD::TYPE_FIXED64:
    case FD::TYPE_SFIXED64:
      return f.options().jstype() == pb::FieldOptions::JS_STRING;
    default:
      return false;
  }
}

const pb::OneofDescriptor* RealOneof(const FD& f) {
  const pb::OneofDescriptor* o = f.containing_oneof();
  if (o == nullptr || o->is_synthetic()) return nullptr;
  return o;
}

bool HasPresence(const FD& f) {
  if (f.is_repeated()) return false;
  if (f.cpp_type() == FD::CPPTYPE_MESSAGE) return true;
  if (f.containing_oneof() != nullptr) return true;
  return f.file()->syntax() != pb::FileDescriptor::SYNTAX_PROTO3;
}

int JsIndex(const FD& f) {
  const pb::Descriptor* m = f.containing_type();
  const pb::Descriptor* parent = m == nullptr ? nullptr : m->containing_type();
  if (parent == nullptr) return f.number();
  for (int i = 0; i < parent->field_count(); ++i) {
    const FD& g = *parent->field(i);
    if (g.type() == FD::TYPE_GROUP && g.message_type() == m) {
      return f.number() - g.number();
    }
  }
  return f.number();
}

bool IsProto3Plain(const FD& f) { return !f.is_repeated() && !HasPresence(f); }

std::string ValueType(const FD& f) {
  switch (f.cpp_type()) {
    case FD::CPPTYPE_BOOL:
      return "boolean";
    case FD::CPPTYPE_STRING:
      return f.type() == FD::TYPE_BYTES ? "!(string|Uint8Array)" : "string";
    case FD::CPPTYPE_ENUM:
      return std::string("!").append(GlobalName(f.enum_type()->full_name()));
    case FD::CPPTYPE_MESSAGE:
      return GlobalName(f.message_type()->full_name());
    default:
      return IsStringInt(f) ? "string" : "number";
  }
}

std::string WireName(const FD& f) {
  // By FieldDescriptor::Type, which counts from 1.
  static constexpr std::string_view kNames[] = {
      "",         "Double",   "Float",   "Int64",  "Uint64",
      "Int32",    "Fixed64",  "Fixed32", "Bool",   "String",
      "Group",    "Message",  "Bytes",   "Uint32", "Enum",
      "Sfixed32", "Sfixed64", "Sint32",  "Sint64"};
  std::string name(kNames[f.type()]);
  if (IsStringInt(f)) name += "String";
  return name;
}

std::string_view GetterFlavor(const FD& f) {
  switch (f.cpp_type()) {
    case FD::CPPTYPE_FLOAT:
    case FD::CPPTYPE_DOUBLE:
      return "FloatingPoint";
    case FD::CPPTYPE_BOOL:
      return "Boolean";
    default:
      return "";
  }
}

std::string DefaultLiteral(const FD& f) {
  const bool given = f.has_default_value();
  std::string num;
  switch (f.cpp_type()) {
    case FD::CPPTYPE_INT32:
      num = std::to_string(f.default_value_int32());
      break;
    case FD::CPPTYPE_UINT32:
      num = std::to_string(static_cast<int32_t>(f.default_value_uint32()));
      break;
    case FD::CPPTYPE_INT64:
      num = std::to_string(f.default_value_int64());
      break;
    case FD::CPPTYPE_UINT64:
      num = std::to_string(static_cast<int64_t>(f.default_value_uint64()));
      break;
    case FD::CPPTYPE_DOUBLE:
      return given ? DoubleLiteral(f.default_value_double()) : "0.0";
    case FD::CPPTYPE_FLOAT:
      return given ? FloatLiteral(f.default_value_float()) : "0.0";
    case FD::CPPTYPE_BOOL:
      return f.default_value_bool() ? "true" : "false";
    case FD::CPPTYPE_ENUM:
      return std::to_string(f.default_value_enum()->number());
    case FD::CPPTYPE_STRING:
      if (f.type() == FD::TYPE_BYTES) {
        return Quoted(Base64(f.default_value_string()));
      }
      return Quoted(StringLiteralBody(f.default_value_string()));
    case FD::CPPTYPE_MESSAGE:
      return "null";
  }
  return IsStringInt(f) ? Quoted(num) : num;
}

std::string DoubleLiteral(double v) {
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  if (std::isnan(v)) return "NaN";
  std::string s = Printf("%.15g", v);
  if (strtod(s.c_str(), nullptr) != v) s = Printf("%.17g", v);
  return JsNumber(s);
}

std::string FloatLiteral(float v) {
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  if (std::isnan(v)) return "NaN";
  std::string s = Printf("%.6g", v);
  if (strtof(s.c_str(), nullptr) != v) s = Printf("%.9g", v);
  return JsNumber(s);
}

std::string StringLiteralBody(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = s[i];
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xe0) == 0xc0) {
      cp = c & 0x1f;
      len = 2;
    } else if ((c & 0xf0) == 0xe0) {
      cp = c & 0x0f;
      len = 3;
    } else {
      break;  // four-byte sequences are above U+FFFF; the rest is invalid
    }
    if (i + len > s.size()) break;
    bool valid = true;
    for (size_t k = 1; k < len; ++k) {
      const unsigned char cc = s[i + k];
      if ((cc & 0xc0) != 0x80) valid = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if (!valid) break;
    i += len;
    switch (cp) {
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '"':
      case '\'':
      case '<':
      case '>':
      case '&':
      case '=':
        out += "\\x" + Hex2(cp);
        continue;
      default:
        break;
    }
    if (cp < 0x20 || (cp >= 0x7f && cp < 0x100)) {
      out += "\\x" + Hex2(cp);
    } else if (cp >= 0x100) {
      out += "\\u" + Hex2(cp >> 8) + Hex2(cp & 0xff);
    } else {
      out += static_cast<char>(cp);
    }
  }
  return out;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Bytes are taken as signed, so a byte from 0x80 on sets every bit above
  // it within its group of three: the toolchain's literals read that way.
  const auto at = [&](size_t i) {
    return static_cast<uint32_t>(
        static_cast<int32_t>(static_cast<signed char>(bytes[i])));
  };
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = at(i) << 16;
    if (n > 1) v |= at(i + 1) << 8;
    if (n > 2) v |= at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[v & 63] : '=';
  }
  return out;
}

}  // namespace quaven::js
