// A JSON text written front to back: the writer places the commas and
// colons, the caller says what comes next.
//
//   std::string out;
//   JsonWriter json(out);
//   json.BeginObject().Key("name").String("a").Key("sizes").BeginArray();
//   for (size_t size : sizes) json.Unsigned(size);
//   json.EndArray().EndObject();   // {"name":"a","sizes":[1,2]}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json_text.h"

namespace Zarn::Tools {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) noexcept : out_(out) {}

  JsonWriter& BeginObject() { return Open('{'); }
  JsonWriter& EndObject() { return Close('}'); }
  JsonWriter& BeginArray() { return Open('['); }
  JsonWriter& EndArray() { return Close(']'); }

  // A member's key; its value is the next thing written.
  JsonWriter& Key(std::string_view key) {
    Separate();
    AppendJsonString(out_, key);
    out_.push_back(':');
    needsComma_ = false;
    return *this;
  }

  JsonWriter& String(std::string_view text) {
    Separate();
    AppendJsonString(out_, text);
    return Done();
  }
  // A null text writes "".
  JsonWriter& String(const char* text) { return String(std::string_view(text != nullptr ? text : "")); }
  JsonWriter& Unsigned(uint64_t value) {
    Separate();
    out_ += std::to_string(value);
    return Done();
  }
  JsonWriter& Signed(int64_t value) {
    Separate();
    out_ += std::to_string(value);
    return Done();
  }
  JsonWriter& Float(double value) {
    Separate();
    AppendJsonFloat(out_, value);
    return Done();
  }
  JsonWriter& Bool(bool value) {
    Separate();
    out_ += value ? "true" : "false";
    return Done();
  }
  JsonWriter& Null() { return Raw("null"); }
  // json must be one complete JSON value.
  JsonWriter& Raw(std::string_view json) {
    Separate();
    out_.append(json.data(), json.size());
    return Done();
  }

  std::string& text() noexcept { return out_; }

 private:
  void Separate() {
    if (needsComma_) out_.push_back(',');
  }
  JsonWriter& Done() {
    needsComma_ = true;
    return *this;
  }
  JsonWriter& Open(char bracket) {
    Separate();
    out_.push_back(bracket);
    needsComma_ = false;
    return *this;
  }
  JsonWriter& Close(char bracket) {
    out_.push_back(bracket);
    return Done();
  }

  std::string& out_;
  bool needsComma_ = false;
};

}  // namespace Zarn::Tools
