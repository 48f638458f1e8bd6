// ParseJson against RapidJSON's event reader with a handler that does
// nothing (the floor: no tree can be built faster on that reader) and
// against RapidJSON's Document::Parse with its default pool allocator, on
// the standard corpora. Also reports the tree's retained memory: heap bytes
// and the slab pages its records take (tree_bytes is their sum).
//
// With a handler that drops every value the compiler also drops the work
// whose only use is the value, the division that turns a decimal fraction
// into a double above all, so the floor parses canada.json's numbers
// without converting them. BM_RapidJsonReaderKeep keeps every value (it
// sums them) and so shows what the reader costs any handler that stores
// its values. BM_RapidJsonReaderInterning keeps every value the same way
// and interns every key and string into an arena as the value model does
// for any tree (the cache of recent texts first, else FNV-1a and the text
// table): what the reader plus the interning alone cost, before any node.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "formats/json_reader.h"
#include "plugin/memory.h"
#include "rapidjson/document.h"
#include "rapidjson/reader.h"
#include "values/property_arena.h"
#include "values/slab_pool.h"

namespace {

using QmxBench::CorpusJson;
using QmxBench::kCorpusNames;

// Slab pages handed out by the page source.
uint64_t PagesInUse() {
  Zarn::SlabPageSource& source = Zarn::SlabPageSource::Instance();
  return uint64_t{source.LiveBlockCount()} * Zarn::kPagesPerBlock - source.FreePageCount();
}

// A tree's node count and a checksum over its values, comparable between
// the value tree and RapidJSON's Document: each node adds a hash of its
// kind, its value (numbers by their bits, texts by their bytes) and, for a
// member, its key. The sum ignores the order of members (the value tree
// keeps them by key, the Document as read) but no value, kind or key.
struct TreeSum {
  size_t nodes = 0;
  uint64_t checksum = 0;
  bool operator==(const TreeSum& other) const { return nodes == other.nodes && checksum == other.checksum; }
};

uint64_t Fnv1a(uint64_t hash, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (size_t index = 0; index < size; ++index) hash = (hash ^ bytes[index]) * 0x100000001b3u;
  return hash;
}

// One node's hash: a kind tag ('n'ull, 'b'ool, 's'igned, 'u'nsigned,
// 'f'loat, 't'ext, 'a'rray, 'o'bject), its value's bytes and its key.
uint64_t NodeHash(char tag, const void* value, size_t size, std::string_view key) {
  uint64_t hash = Fnv1a(0xcbf29ce484222325u, &tag, 1);
  hash = Fnv1a(hash, value, size);
  hash = Fnv1a(hash, "/", 1);
  return Fnv1a(hash, key.data(), key.size());
}

TreeSum SumOf(const Zarn::BindingProperty& root) {
  TreeSum sum;
  std::vector<std::pair<const Zarn::BindingProperty*, std::string_view>> pending{{&root, {}}};
  while (!pending.empty()) {
    const auto [node, key] = pending.back();
    pending.pop_back();
    ++sum.nodes;
    switch (node->Kind()) {
      case Zarn::PropertyKind::Bool: {
        const bool value = node->GetBool();
        sum.checksum += NodeHash('b', &value, 1, key);
        break;
      }
      case Zarn::PropertyKind::Signed: {
        const int64_t value = node->GetSigned();
        sum.checksum += NodeHash('s', &value, sizeof value, key);
        break;
      }
      case Zarn::PropertyKind::Unsigned: {
        const uint64_t value = node->GetUnsigned();
        sum.checksum += NodeHash('u', &value, sizeof value, key);
        break;
      }
      case Zarn::PropertyKind::Float: {
        const double value = node->GetFloat();
        sum.checksum += NodeHash('f', &value, sizeof value, key);
        break;
      }
      case Zarn::PropertyKind::String: {
        const std::string_view value = node->GetString();
        sum.checksum += NodeHash('t', value.data(), value.size(), key);
        break;
      }
      case Zarn::PropertyKind::Collection:
        sum.checksum += NodeHash('a', nullptr, 0, key);
        for (size_t index = 0; index < node->Size(); ++index) pending.emplace_back(&node->ElementAt(index), "");
        break;
      case Zarn::PropertyKind::Structure:
        sum.checksum += NodeHash('o', nullptr, 0, key);
        for (const auto& member : node->Members()) pending.emplace_back(&member.Value(), member.Key());
        break;
      default:  // null, and the kinds JSON never makes
        sum.checksum += NodeHash('n', nullptr, 0, key);
        break;
    }
  }
  return sum;
}

// The same over a Document's value; numbers take the kinds the reader
// reports (negative integers signed, others unsigned, fractions floats).
void AddTo(TreeSum& sum, const rapidjson::Value& value, std::string_view key) {
  ++sum.nodes;
  if (value.IsBool()) {
    const bool flag = value.GetBool();
    sum.checksum += NodeHash('b', &flag, 1, key);
  } else if (value.IsDouble()) {
    const double number = value.GetDouble();
    sum.checksum += NodeHash('f', &number, sizeof number, key);
  } else if (value.IsUint64()) {
    const uint64_t number = value.GetUint64();
    sum.checksum += NodeHash('u', &number, sizeof number, key);
  } else if (value.IsInt64()) {
    const int64_t number = value.GetInt64();
    sum.checksum += NodeHash('s', &number, sizeof number, key);
  } else if (value.IsString()) {
    // Up to a NUL, as the value tree keeps a text.
    sum.checksum += NodeHash('t', value.GetString(), std::strlen(value.GetString()), key);
  } else if (value.IsArray()) {
    sum.checksum += NodeHash('a', nullptr, 0, key);
    for (const rapidjson::Value& element : value.GetArray()) AddTo(sum, element, "");
  } else if (value.IsObject()) {
    sum.checksum += NodeHash('o', nullptr, 0, key);
    for (const auto& member : value.GetObject()) AddTo(sum, member.value, member.name.GetString());
  } else {
    sum.checksum += NodeHash('n', nullptr, 0, key);
  }
}

// Keeps every value: what a handler that stores values cannot get below.
// Numbers and booleans go into a sum; texts go to Texts, a callable taking
// the text's bytes and length.
template <typename Texts>
struct KeepingHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, KeepingHandler<Texts>> {
  explicit KeepingHandler(Texts keep) : texts(keep) {}
  Texts texts;
  double sum = 0;
  bool Default() { return true; }
  bool Bool(bool value) { return sum += value, true; }
  bool Int(int value) { return sum += value, true; }
  bool Uint(unsigned value) { return sum += value, true; }
  bool Int64(int64_t value) { return sum += static_cast<double>(value), true; }
  bool Uint64(uint64_t value) { return sum += static_cast<double>(value), true; }
  bool Double(double value) { return sum += value, true; }
  bool String(const char* text, rapidjson::SizeType length, bool) { return texts(text, length), true; }
  bool Key(const char* text, rapidjson::SizeType length, bool) { return texts(text, length), true; }
};

// Counts the texts' bytes.
struct CountTexts {
  size_t* bytes;
  void operator()(const char*, size_t length) const { *bytes += length; }
};

// Copies every text's bytes into one buffer, as interning copies a new text
// into its entry: the copying stage alone.
struct CopyTexts {
  std::vector<char>* bytes;
  void operator()(const char* text, size_t length) const { bytes->insert(bytes->end(), text, text + length); }
};

// Copies and hashes every text (FNV-1a, as interning does before it looks in
// the table): the stages before the table.
struct CopyAndHashTexts {
  std::vector<char>* bytes;
  uint32_t* hashes;
  void operator()(const char* text, size_t length) const {
    bytes->insert(bytes->end(), text, text + length);
    *hashes += Zarn::Fnv1aHash(std::string_view(text, length));
  }
};

// Interns every text into an arena, as the value model does for any tree.
struct InternTexts {
  Zarn::PropertyArena* arena;
  void operator()(const char* bytes, size_t length) const { arena->InternUpToNul({bytes, length}); }
};

void BM_ParseJson(benchmark::State& state) {
  const std::string& text = CorpusJson(static_cast<int>(state.range(0)));
  {
    const Zarn::Memory::Counters before = Zarn::Memory::ReadCounters();
    const uint64_t pagesBefore = PagesInUse();
    Zarn::BindingResult tree = Zarn::ParseJson(text);
    if (!tree.Succeeded()) {
      std::fprintf(stderr, "json_bench: %s\n", std::string(tree.Error()).c_str());
      std::abort();
    }
    const Zarn::Memory::Counters after = Zarn::Memory::ReadCounters();
    // The tree the timed parses build is the Document's.
    auto document = std::make_unique<rapidjson::Document>();
    document->Parse(text.c_str());
    TreeSum expected;
    AddTo(expected, *document, "");
    if (document->HasParseError() || !(SumOf(tree) == expected)) {
      std::fprintf(stderr, "json_bench: %s: the tree differs from the Document's\n", kCorpusNames[state.range(0)]);
      std::abort();
    }
    const double heapBytes = static_cast<double>((after.bytesAllocated - after.bytesFreed) -
                                                 (before.bytesAllocated - before.bytesFreed));
    const double pageBytes = static_cast<double>((PagesInUse() - pagesBefore) * Zarn::kSlabPageSize);
    state.counters["heap_bytes"] = heapBytes;
    state.counters["page_bytes"] = pageBytes;
    state.counters["tree_bytes"] = heapBytes + pageBytes;
    state.counters["tree/input"] = state.counters["tree_bytes"] / static_cast<double>(text.size());
  }
  for (auto _ : state) {
    Zarn::BindingResult tree = Zarn::ParseJson(text);
    benchmark::DoNotOptimize(tree.Kind());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(kCorpusNames[state.range(0)]);
}

void BM_RapidJsonReaderFloor(benchmark::State& state) {
  const std::string& text = CorpusJson(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rapidjson::Reader reader;
    rapidjson::BaseReaderHandler<> handler;
    rapidjson::StringStream stream(text.c_str());
    rapidjson::ParseResult result = reader.Parse(stream, handler);
    if (result.IsError()) std::abort();
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(kCorpusNames[state.range(0)]);
}

void BM_RapidJsonReaderKeep(benchmark::State& state) {
  const std::string& text = CorpusJson(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rapidjson::Reader reader;
    size_t textBytes = 0;
    KeepingHandler<CountTexts> handler(CountTexts{&textBytes});
    rapidjson::StringStream stream(text.c_str());
    rapidjson::ParseResult result = reader.Parse(stream, handler);
    if (result.IsError()) std::abort();
    benchmark::DoNotOptimize(handler.sum);
    benchmark::DoNotOptimize(textBytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(kCorpusNames[state.range(0)]);
}

// The stages between keeping values and interning texts, each on its own:
// the reader, plus copying every text, plus hashing it.
void BM_RapidJsonReaderCopying(benchmark::State& state) {
  const std::string& text = CorpusJson(static_cast<int>(state.range(0)));
  std::vector<char> bytes;
  bytes.reserve(text.size());
  for (auto _ : state) {
    bytes.clear();
    rapidjson::Reader reader;
    KeepingHandler<CopyTexts> handler(CopyTexts{&bytes});
    rapidjson::StringStream stream(text.c_str());
    if (reader.Parse(stream, handler).IsError()) std::abort();
    benchmark::DoNotOptimize(handler.sum);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(kCorpusNames[state.range(0)]);
}

void BM_RapidJsonReaderHashing(benchmark::State& state) {
  const std::string& text = CorpusJson(static_cast<int>(state.range(0)));
  std::vector<char> bytes;
  bytes.reserve(text.size());
  for (auto _ : state) {
    bytes.clear();
    uint32_t hashes = 0;
    rapidjson::Reader reader;
    KeepingHandler<CopyAndHashTexts> handler(CopyAndHashTexts{&bytes, &hashes});
    rapidjson::StringStream stream(text.c_str());
    if (reader.Parse(stream, handler).IsError()) std::abort();
    benchmark::DoNotOptimize(handler.sum);
    benchmark::DoNotOptimize(hashes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(kCorpusNames[state.range(0)]);
}

void BM_RapidJsonReaderInterning(benchmark::State& state) {
  const std::string& text = CorpusJson(static_cast<int>(state.range(0)));
  // Record sizes do not matter here: no record is made.
  constexpr Zarn::PropertyRecordSizes kSizes = {12, 8, 12, 12};
  for (auto _ : state) {
    const Zarn::UniquePropertyArena held(Zarn::PropertyArena::Create(kSizes, Zarn::PropertyArena::FirstRegionFor(text.size())));
    Zarn::PropertyArena& arena = *held;
    rapidjson::Reader reader;
    KeepingHandler<InternTexts> handler(InternTexts{&arena});
    rapidjson::StringStream stream(text.c_str());
    rapidjson::ParseResult result = reader.Parse(stream, handler);
    if (result.IsError()) std::abort();
    benchmark::DoNotOptimize(handler.sum);
    benchmark::DoNotOptimize(arena.TextCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(kCorpusNames[state.range(0)]);
}

void BM_RapidJsonDocument(benchmark::State& state) {
  const std::string& text = CorpusJson(static_cast<int>(state.range(0)));
  {
    // The document allocates through its own pool (plain malloc), so its
    // retained memory is the pool's capacity.
    auto document = std::make_unique<rapidjson::Document>();
    document->Parse(text.c_str());
    if (document->HasParseError()) std::abort();
    state.counters["tree_bytes"] = static_cast<double>(document->GetAllocator().Capacity());
    state.counters["tree/input"] = state.counters["tree_bytes"] / static_cast<double>(text.size());
  }
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(text.c_str());
    benchmark::DoNotOptimize(document.IsObject());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(kCorpusNames[state.range(0)]);
}

// Documents the size of what a route reads: one account-like record (about
// 200 bytes), or an array of 10 or 100 of them (about 2 and 20 KB), with
// numbers, short strings, a nested array and the same keys in each.
std::string Records(int count) {
  const char* const levels[] = {"low", "medium", "high"};
  std::string text = count == 1 ? "" : "[";
  for (int index = 0; index < count; ++index) {
    if (index != 0) text += ",";
    text += "{\"accountId\":" + std::to_string(1000 + index * 7919) + ",\"score\":" +
            std::to_string(index % 100) + "." + std::to_string(index % 10) + ",\"level\":\"" +
            levels[index % 3] + "\",\"reports\":" + std::to_string(index % 23) + ",\"restricted\":" +
            (index % 5 == 0 ? "true" : "false") +
            ",\"categories\":[{\"name\":\"verbal\",\"count\":" + std::to_string(index % 4) +
            "},{\"name\":\"gameplay\",\"count\":" + std::to_string(index % 6) +
            "}],\"updated\":\"2026-01-15T12:00:00Z\",\"region\":\"EUW\",\"tags\":[\"ranked\",\"duo\"]}";
  }
  if (count != 1) text += "]";
  return text;
}

void BM_ParseJsonRecords(benchmark::State& state) {
  const std::string text = Records(static_cast<int>(state.range(0)));
  {
    Zarn::BindingResult tree = Zarn::ParseJson(text);
    auto document = std::make_unique<rapidjson::Document>();
    document->Parse(text.c_str());
    TreeSum expected;
    AddTo(expected, *document, "");
    if (!tree.Succeeded() || document->HasParseError() || !(SumOf(tree) == expected)) {
      std::fprintf(stderr, "json_bench: records: the tree differs from the Document's\n");
      std::abort();
    }
  }
  for (auto _ : state) {
    Zarn::BindingResult tree = Zarn::ParseJson(text);
    benchmark::DoNotOptimize(tree.Kind());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_RapidJsonDocumentRecords(benchmark::State& state) {
  const std::string text = Records(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(text.c_str());
    benchmark::DoNotOptimize(document.IsObject());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ParseJsonRecords)->Arg(1)->Arg(10)->Arg(100)->ComputeStatistics("min", QmxBench::Fastest);
BENCHMARK(BM_RapidJsonDocumentRecords)->Arg(1)->Arg(10)->Arg(100)->ComputeStatistics("min", QmxBench::Fastest);
BENCHMARK(BM_ParseJson)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", QmxBench::Fastest);
BENCHMARK(BM_RapidJsonReaderFloor)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", QmxBench::Fastest);
BENCHMARK(BM_RapidJsonReaderKeep)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", QmxBench::Fastest);
BENCHMARK(BM_RapidJsonReaderCopying)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", QmxBench::Fastest);
BENCHMARK(BM_RapidJsonReaderHashing)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", QmxBench::Fastest);
BENCHMARK(BM_RapidJsonReaderInterning)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", QmxBench::Fastest);
BENCHMARK(BM_RapidJsonDocument)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", QmxBench::Fastest);

}  // namespace

BENCHMARK_MAIN();
