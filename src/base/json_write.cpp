/*
 * Turns a run of calls into JSON text, appended straight to one string with no tree in between.
 * Keys, values and opening brackets first pass through beforeValue, which decides on the comma and
 * line break from the innermost open level and from whether a key was just written. The begin and
 * end calls push and pop those levels, so the caller must pair them and give each object member
 * its key. Strings, keys included, go through appendJsonString, which escapes them and replaces
 * malformed UTF-8.
 */
#include "base/json_write.h"

namespace kelvra {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned code) {
  out += "\\u";
  out.push_back(hexDigits[(code >> 12) & 0xF]);
  out.push_back(hexDigits[(code >> 8) & 0xF]);
  out.push_back(hexDigits[(code >> 4) & 0xF]);
  out.push_back(hexDigits[code & 0xF]);
}

// Length of a well-formed UTF-8 sequence at the start of the text, or 0.
std::size_t validSequence(std::string_view t) {
  // The first byte is read unchecked, so the text must not be empty.
  const auto c0 = static_cast<unsigned char>(t[0]);
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    len = 2;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    len = 3;
    // The second byte's range narrows here to refuse overlong forms: E0 80 80 would spell U+0000
    // in three bytes.
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    len = 4;
    if (c0 == 0xF0) lo = 0x90;
    // Anything above F4 8F BF BF would lie past U+10FFFF, the last code point.
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (t.size() < len) return 0;
  const auto c1 = static_cast<unsigned char>(t[1]);
  if (c1 < lo || c1 > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    const auto c = static_cast<unsigned char>(t[k]);
    if (c < 0x80 || c > 0xBF) return 0;
  }
  return len;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          appendEscape(out, c);
          break;
        default:
          if (c < 0x20) {
            appendEscape(out, c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    const std::size_t len = validSequence(text.substr(i));
    if (len == 0) {
      out += "\\ufffd";
      // Only one byte is skipped, so a sound character right after a broken one survives; a lone
      // E2 80 at the end yields two replacements.
      ++i;
      continue;
    }
    const std::string_view seq = text.substr(i, len);
    // U+2028 and U+2029 end a line in JavaScript.
    if (seq == "\xE2\x80\xA8" || seq == "\xE2\x80\xA9") {
      appendEscape(out, seq[2] == '\xA8' ? 0x2028 : 0x2029);
    } else {
      out += seq;
    }
    i += len;
  }
  out.push_back('"');
}

void JsonWriter::newline() {
  if (indent_ == 0) return;
  out_.push_back('\n');
  out_.append(levels_.size() * static_cast<std::size_t>(indent_), ' ');
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    // A value after its key needs no comma or line break, since the key has already placed both.
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  if (!levels_.back().empty) out_.push_back(',');
  levels_.back().empty = false;
  newline();
}

void JsonWriter::open(char bracket) {
  beforeValue();
  out_.push_back(bracket);
  levels_.push_back({});
}

void JsonWriter::close(char bracket) {
  const bool empty = levels_.back().empty;
  // The level goes before the line break, so the bracket lines up with the line that opened it. An
  // empty container skips the break and stays as {} or [].
  levels_.pop_back();
  if (!empty) newline();
  out_.push_back(bracket);
}

JsonWriter& JsonWriter::beginObject() {
  open('{');
  return *this;
}
JsonWriter& JsonWriter::endObject() {
  close('}');
  return *this;
}
JsonWriter& JsonWriter::beginArray() {
  open('[');
  return *this;
}
JsonWriter& JsonWriter::endArray() {
  close(']');
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  beforeValue();
  appendJsonString(out_, name);
  out_ += indent_ == 0 ? ":" : ": ";
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  beforeValue();
  appendJsonString(out_, text);
  return *this;
}

JsonWriter& JsonWriter::value(std::int64_t number) {
  beforeValue();
  out_ += std::to_string(number);
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
  beforeValue();
  out_ += flag ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

}  // namespace kelvra
