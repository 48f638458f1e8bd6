// ParseYaml against libyaml's bare event loop (parse and delete every event:
// the floor, since the reader runs on it) and, in the 64-bit build, against
// yaml-cpp's YAML::Load. The input is the standard JSON corpora rendered once
// as block-style YAML, strings double-quoted so they stay strings and
// integral doubles tagged !!float so they stay floats; the reader's tree
// must then equal ParseJson's tree of the same corpus. Also reports the
// tree's retained memory and the tracked allocator's peak during one parse,
// against the input size.
#include <benchmark/benchmark.h>
#include <yaml.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corpus.h"
#include "formats/json_reader.h"
#include "formats/yaml_reader.h"
#include "plugin/memory.h"
#include "rapidjson/document.h"

#if defined(QMX_BENCH_YAML_CPP)
#include <yaml-cpp/yaml.h>
#endif

namespace {

// ---- block-style YAML from a JSON document ----------------------------------

void EmitString(std::string& out, const char* text, size_t length) {
  // Writes the text as a YAML double-quoted scalar, so a key or string such as true or 123 still
  // reads back as a string; escape holds the longest escape written here with its NUL.
  out += '"';
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = bytes[i];
    char escape[12];
    // A quote or backslash inside the text would end the scalar or start an escape, so it takes a
    // backslash before it.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      // C0 controls and DEL are not printable YAML characters, so they become hex escapes: a tab,
      // 0x09, becomes \x09.
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else if (c == 0xc2 && i + 1 < length && bytes[i + 1] >= 0x80 && bytes[i + 1] <= 0x9f) {
      // C1 controls are not YAML characters.
      std::snprintf(escape, sizeof escape, "\\x%02X", bytes[++i]);
      // The escape names the code point, which for the bytes C2 80 to C2 9F is the second byte: C2
      // 85 becomes \x85, and ++i has already stepped past it.
      out += escape;
    } else if (c == 0xef && i + 2 < length && bytes[i + 1] == 0xbf && bytes[i + 2] >= 0xbe) {
      std::snprintf(escape, sizeof escape, "\\u%04X", 0xff00u | bytes[i + 2]);
      out += escape;
      i += 2;
    } else {
      // Every other byte, the rest of each multi-byte UTF-8 sequence included, is copied as it
      // stands.
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// Only a non-empty object or array takes the block form; an empty one has no entries to put on
// lines and is written inline by EmitValue.
bool IsOpenContainer(const rapidjson::Value& value) {
  return (value.IsObject() && value.MemberCount() > 0) || (value.IsArray() && !value.Empty());
}

void EmitContainer(std::string& out, const rapidjson::Value& value, size_t indent);

// A value after "key:" or "-": inline when it is a scalar or empty, else on
// the next lines, indented.
void EmitValue(std::string& out, const rapidjson::Value& value, size_t indent) {
  // The key or dash ends its line and the entries follow two spaces deeper: at indent 0,
  // {"a":{"b":1}} becomes "a":, then "b": 1 on the next line indented by 2.
  if (IsOpenContainer(value)) {
    out += '\n';
    EmitContainer(out, value, indent + 2);
    return;
  }
  // A scalar or empty container follows on the same line after one space.
  out += ' ';
  char number[40];
  if (value.IsNull()) {
    out += "null";
  } else if (value.IsBool()) {
    out += value.GetBool() ? "true" : "false";
  } else if (value.IsUint64()) {
    // Unsigned is tried before signed, so a non-negative integer is always printed through the
    // unsigned branch and only a negative one through the signed branch.
    std::snprintf(number, sizeof number, "%" PRIu64, value.GetUint64());
    out += number;
  } else if (value.IsInt64()) {
    std::snprintf(number, sizeof number, "%" PRId64, value.GetInt64());
    out += number;
  } else if (value.IsDouble()) {
    const double x = value.GetDouble();
    // %.17g prints 3.0 as 3, which YAML would read as an integer, so it is written as !!float 3.
    if (x == std::floor(x)) out += "!!float ";
    // Seventeen significant digits are enough for any double to read back as the same bits: 0.1
    // prints as 0.10000000000000001.
    std::snprintf(number, sizeof number, "%.17g", x);
    out += number;
  } else if (value.IsString()) {
    EmitString(out, value.GetString(), value.GetStringLength());
  } else {
    // Only an empty array or object reaches here, written in flow form.
    out += value.IsArray() ? "[]" : "{}";
  }
  // Every value, scalar or empty, ends its own line.
  out += '\n';
}

// EmitValue and EmitContainer recurse into each other, one level of indentation per nested
// non-empty container; object members are written as "key": and array elements as -.
void EmitContainer(std::string& out, const rapidjson::Value& value, size_t indent) {
  if (value.IsObject()) {
    for (const auto& member : value.GetObject()) {
      out.append(indent, ' ');
      EmitString(out, member.name.GetString(), member.name.GetStringLength());
      out += ':';
      EmitValue(out, member.value, indent);
    }
  } else {
    for (const auto& element : value.GetArray()) {
      out.append(indent, ' ');
      out += '-';
      EmitValue(out, element, indent);
    }
  }
}

std::string JsonToYaml(const std::string& json) {
  rapidjson::Document document;
  document.Parse(json.c_str());
  // The emitter writes only block entries, so the root must be a non-empty container; a scalar or
  // empty root would give an empty text.
  if (document.HasParseError() || !IsOpenContainer(document)) std::abort();
  std::string yaml;
  yaml.reserve(json.size() * 2);
  EmitContainer(yaml, document, 0);
  return yaml;
}

// ---- verification ---------------------------------------------------------

bool SameTree(const Zarn::BindingProperty& a, const Zarn::BindingProperty& b) {
  // Kind and size are checked first, so the loops below can index and walk both trees with the
  // same bounds.
  if (a.Kind() != b.Kind() || a.Size() != b.Size()) return false;
  switch (a.Kind()) {
    case Zarn::PropertyKind::Float:
      // NaN compares unequal to itself, so two NaNs count as the same value.
      return a.GetFloat() == b.GetFloat() || (std::isnan(a.GetFloat()) && std::isnan(b.GetFloat()));
    case Zarn::PropertyKind::Collection:
      for (size_t i = 0; i < a.Size(); ++i) {
        if (!SameTree(a.ElementAt(i), b.ElementAt(i))) return false;
      }
      return true;
    case Zarn::PropertyKind::Structure:
      for (const auto& member : a.Members()) {
        // Members are found in b by key rather than by position, so the two trees may keep them in
        // different orders.
        if (!SameTree(member.Value(), b.FindMember(member.Key()))) return false;
      }
      return true;
    case Zarn::PropertyKind::Empty:
    case Zarn::PropertyKind::Bool:
    case Zarn::PropertyKind::Signed:
    case Zarn::PropertyKind::Unsigned:
    case Zarn::PropertyKind::String:
    case Zarn::PropertyKind::Blob:
    case Zarn::PropertyKind::Enum:
      // Scalar kinds are compared through all four getters rather than by kind, so one line serves
      // each of them.
      return a.GetBool() == b.GetBool() && a.GetUnsigned() == b.GetUnsigned() &&
             a.GetSigned() == b.GetSigned() && a.GetString() == b.GetString();
  }
  // Reached only for a kind not listed in the switch.
  return false;
}

using QmxBench::kCorpusNames;

// An empty text marks a corpus not yet converted, so each corpus is converted and checked once per
// program, before its first timing.
const std::string& Corpus(int index) {
  static std::string texts[QmxBench::kCorpusCount];
  if (texts[index].empty()) {
    const std::string& json = QmxBench::CorpusJson(index);
    texts[index] = JsonToYaml(json);
    // The YAML rendering must read back as the same tree as the JSON it came from, or every figure
    // for it would measure a different document.
    const Zarn::BindingResult fromYaml = Zarn::ParseYaml(texts[index]);
    const Zarn::BindingResult fromJson = Zarn::ParseJson(json);
    if (!fromYaml.Succeeded() || !fromJson.Succeeded() || !SameTree(fromYaml, fromJson)) {
      std::fprintf(stderr, "yaml_bench: %s read as YAML differs from JSON: %s\n", kCorpusNames[index],
                   std::string(fromYaml.Error()).c_str());
      std::abort();
    }
  }
  return texts[index];
}

// ---- memory ---------------------------------------------------------------

// Chains onto the installed (counting) hooks and keeps a local peak of the
// bytes it saw allocated, so each parse's peak is measured on its own.
class PeakMeter {
 public:
  PeakMeter() {
    Zarn::Memory::Free(Zarn::Memory::Allocate(1));  // the counting hooks are in place
    // The hooks are static functions, so they reach the meter through self_; this allows one meter
    // at a time.
    self_ = this;
    Zarn::Memory::AllocatorHooks hooks{&Allocate, &Free, &Reallocate, &Duplicate, &BlockSize, nullptr};
    // InstallHooks hands back the hooks it replaced; every hook forwards to them and the
    // destructor puts them back.
    previous_ = Zarn::Memory::InstallHooks(hooks);
  }
  ~PeakMeter() {
    // The previous hooks go back before self_ is cleared, so no hook runs with self_ null.
    Zarn::Memory::InstallHooks(previous_);
    self_ = nullptr;
  }
  int64_t Peak() const { return peak_; }
  int64_t Held() const { return held_; }

 private:
  // Counts the size blockSize reports for the block, not the size asked for, and raises the peak
  // on every growth.
  static void Add(void* block) {
    if (block == nullptr) return;
    self_->held_ += static_cast<int64_t>(self_->previous_.blockSize(block, self_->previous_.userData));
    if (self_->held_ > self_->peak_) self_->peak_ = self_->held_;
  }
  static void Remove(void* block) {
    if (block != nullptr) {
      self_->held_ -= static_cast<int64_t>(self_->previous_.blockSize(block, self_->previous_.userData));
    }
  }
  static void* Allocate(size_t size, void*) {
    void* block = self_->previous_.allocate(size, self_->previous_.userData);
    Add(block);
    return block;
  }
  static void Free(void* block, void*) {
    Remove(block);
    self_->previous_.free(block, self_->previous_.userData);
  }
  static void* Reallocate(void* block, size_t size, void*) {
    const int64_t before = self_->held_;
    // The old block leaves the count first; when the move fails for a non-zero size it still
    // exists, so the count is restored, and a null result for size zero adds nothing.
    Remove(block);
    void* moved = self_->previous_.reallocate(block, size, self_->previous_.userData);
    if (moved == nullptr && size != 0) {
      self_->held_ = before;  // the old block stays
    } else {
      Add(moved);
    }
    return moved;
  }
  static char* Duplicate(const char* text, void*) {
    char* copy = self_->previous_.duplicate(text, self_->previous_.userData);
    Add(copy);
    return copy;
  }
  static size_t BlockSize(void* block, void*) { return self_->previous_.blockSize(block, self_->previous_.userData); }

  static PeakMeter* self_;
  Zarn::Memory::AllocatorHooks previous_{};
  int64_t held_ = 0;
  int64_t peak_ = 0;
};
// Defined out of line because it is a non-inline static member.
PeakMeter* PeakMeter::self_ = nullptr;

// Runs build once under a meter and reports what its result retains and
// the peak on the way, in bytes and per input byte.
template <typename Build>
void ReportMemory(benchmark::State& state, size_t inputSize, Build build) {
  int64_t retained = 0;
  int64_t peak = 0;
  {
    PeakMeter meter;
    // The counts start at zero with the meter, so Held is what build left live: allocating 10 MB
    // and freeing 4 MB of temporaries gives tree_bytes 6 MB, with a peak of 10 MB when the frees
    // come last.
    auto tree = build();
    retained = meter.Held();
    peak = meter.Peak();
    // The tree is destroyed only at the end of the block, after both counts were read.
    benchmark::DoNotOptimize(tree);
  }
  state.counters["tree_bytes"] = static_cast<double>(retained);
  state.counters["tree/input"] = static_cast<double>(retained) / static_cast<double>(inputSize);
  state.counters["peak/input"] = static_cast<double>(peak) / static_cast<double>(inputSize);
}

// ---- benchmarks -----------------------------------------------------------

void BM_ParseYaml(benchmark::State& state) {
  const std::string& text = Corpus(static_cast<int>(state.range(0)));
  // Memory is measured on one parse of its own before the loop, so the meter's hooks never run
  // inside the timed iterations.
  ReportMemory(state, text.size(), [&] { return Zarn::ParseYaml(text); });
  for (auto _ : state) {
    Zarn::BindingResult tree = Zarn::ParseYaml(text);
    benchmark::DoNotOptimize(tree.Kind());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(kCorpusNames[state.range(0)]);
}

void BM_LibyamlEventFloor(benchmark::State& state) {
  const std::string& text = Corpus(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    yaml_parser_t parser;
    yaml_event_t event;
    yaml_parser_initialize(&parser);
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    size_t events = 0;
    for (;;) {
      if (!yaml_parser_parse(&parser, &event)) std::abort();
      // The type is read before the event is deleted, and stream end is the last event, so the
      // loop stops there.
      const bool done = event.type == YAML_STREAM_END_EVENT;
      // Each event is deleted to release what the parser allocated for it, as a reader on this
      // loop must do.
      yaml_event_delete(&event);
      ++events;
      if (done) break;
    }
    yaml_parser_delete(&parser);
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(kCorpusNames[state.range(0)]);
}

// DenseRange(0, 2) runs each benchmark once per corpus index: 0, 1 and 2.
BENCHMARK(BM_ParseYaml)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", QmxBench::Fastest);
BENCHMARK(BM_LibyamlEventFloor)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", QmxBench::Fastest);

#if defined(QMX_BENCH_YAML_CPP)
void BM_YamlCppLoad(benchmark::State& state) {
  const std::string& text = Corpus(static_cast<int>(state.range(0)));
  // The same separate memory report, taken for yaml-cpp's tree before its timed loop.
  ReportMemory(state, text.size(), [&] { return YAML::Load(text); });
  for (auto _ : state) {
    YAML::Node tree = YAML::Load(text);
    benchmark::DoNotOptimize(tree.IsMap());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(kCorpusNames[state.range(0)]);
}
BENCHMARK(BM_YamlCppLoad)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", QmxBench::Fastest);
#endif

}  // namespace
