// Prints the OpenAPI document of a description block made here by hand, so
// that check_openapi.mjs can validate it and check how each kind of record
// is written: every type kind in fields, optional members, enumerations,
// records with odd names, every argument location, routes for any method
// and for a custom method, placeholders without an argument, arguments no
// request reaches, an empty template, events with known and unknown
// payloads, and texts that need escaping or are not UTF-8. With the
// argument "empty", the document of an empty block.
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "devcore/openapi.h"
#include "remoting/host_routes.h"

namespace {

using Zarn::HostArgumentRecord;
using Zarn::HostEnumeratorRecord;
using Zarn::HostEventRecord;
using Zarn::HostFieldRecord;
using Zarn::HostRouteLocationEntry;
using Zarn::HostRouteRecord;
using Zarn::HostTypeRecord;
using Zarn::HostTypeTriple;

struct ArgumentRow {
  const char* name;
  HostTypeTriple type;
  int32_t location;
  uint8_t optional;
};

struct RouteRow {
  const char* name;
  const char* path;
  int32_t method;
  const char* customMethod;
  std::vector<ArgumentRow> arguments;
  HostTypeTriple returns;
  const char* description;
};

struct FieldRow {
  const char* name;
  HostTypeTriple type;
  uint8_t optional;
  const char* description;
};

// Links the records of an array in order, the last one's link null.
template <typename Record>
void Link(std::vector<Record>& records) {
  for (size_t i = 0; i < records.size(); ++i) records[i].next = i + 1 < records.size() ? &records[i + 1] : nullptr;
}

const char* const kTags[] = {"Plugins", "Plugin demo"};
const char* const kTypeTags[] = {"demo"};

// Ends "\x01" with a control character, then a quote, a backslash, a lone
// continuation byte, a truncated sequence and a well-formed "é".
const char kAwkwardText[] = "Line one\nquote \" backslash \\ control \x01 lone \x80 cut \xc3 end \xc3\xa9";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "empty") {
    std::fputs(DevCore::OpenApiDocument(Zarn::HostApiDescriptionBlock{}, "empty", "1.0.0").c_str(), stdout);
    return 0;
  }
  // Storage that outlives the block; deques keep element addresses.
  std::deque<std::vector<HostArgumentRecord>> argumentArrays;
  std::deque<std::vector<HostRouteLocationEntry>> locationArrays;
  std::deque<std::vector<HostFieldRecord>> fieldArrays;

  const HostTypeTriple kUInt64{9, 0, ""};
  const HostTypeTriple kBool{1, 0, ""};
  const HostTypeTriple kString{12, 0, ""};
  const HostTypeTriple kPoint{17, 0, "Point"};
  const HostTypeTriple kAny{0, 0, ""};

  const std::vector<RouteRow> routes = {
      {"GetDemoV1PointsByPointId",
       "/demo/v1/points/{pointId}",
       2,
       "",
       {{"pointId", kUInt64, 2, 0},
        {"verbose", kBool, 1, 0},
        {"filter", {15, 12, ""}, 0, 1},
        {"x-trace-id", kString, 4, 1}},
       kPoint,
       "Reads a point."},
      {"PostDemoV1Points",
       "/demo/v1/points",
       6,
       "",
       {{"point", kPoint, 5, 0}, {"dryRun", kBool, 0, 0}},
       {15, 17, "Point"},
       kAwkwardText},
      {"DemoV1AnyByRest", "/demo/v1/any/{+rest}", 0, "", {{"rest", kString, 0, 0}}, kAny, ""},
      {"PurgeDemoV1Points", "/demo/v1/points", 8, "PURGE", {}, kAny, ""},
      {"PutDemoV1PointsByPointId",
       "/demo/v1/points/{pointId}",
       7,
       "",
       {{"id", kUInt64, 2, 0}, {"point", kPoint, 5, 0}, {"second", kString, 5, 0}},
       kAny,
       ""},
      {"GetThing", "", 2, "", {}, {16, 0, "Color"}, ""},
      // Takes GET of an earlier route's path: listed as shadowed.
      {"GetDemoV1PointsByPointIdAgain", "/demo/v1/points/{pointId}", 2, "", {{"pointId", kUInt64, 2, 0}}, kAny, ""},
  };

  std::vector<HostRouteRecord> routeRecords(routes.size(), HostRouteRecord{});
  for (size_t r = 0; r < routes.size(); ++r) {
    const RouteRow& row = routes[r];
    HostRouteRecord& record = routeRecords[r];
    argumentArrays.emplace_back();
    locationArrays.emplace_back();
    std::vector<HostArgumentRecord>& arguments = argumentArrays.back();
    std::vector<HostRouteLocationEntry>& locations = locationArrays.back();
    for (const ArgumentRow& argument : row.arguments) {
      arguments.push_back(HostArgumentRecord{nullptr, argument.name, "", argument.type, argument.optional});
      locations.push_back(HostRouteLocationEntry{nullptr, argument.location});
    }
    Link(arguments);
    Link(locations);
    record.name = row.name;
    record.nameSpace = "Demo";
    record.arguments = arguments.empty() ? nullptr : arguments.data();
    record.argumentCount = static_cast<uint32_t>(arguments.size());
    record.returns = row.returns;
    record.description = row.description;
    record.help = r == 0 ? "Answers 404 for an unknown point." : "";
    record.threadSafe = 1;
    record.async = "";
    record.tags = r < 2 ? kTags : nullptr;
    record.tagCount = r < 2 ? 2 : 0;
    record.locations = locations.empty() ? nullptr : locations.data();
    record.path = row.path;
    record.method = row.method;
    record.customMethod = row.customMethod;
  }
  Link(routeRecords);

  const std::vector<std::vector<FieldRow>> fieldsOfTypes = {
      // Point
      {{"x", {6, 0, ""}, 0, "The x coordinate."},
       {"y", {11, 0, ""}, 1, ""},
       {"label", kString, 0, kAwkwardText},
       {"color", {16, 0, "Color"}, 0, ""},
       {"names", {15, 12, ""}, 0, ""},
       {"neighbours", {15, 17, "Point"}, 0, ""},
       {"attributes", {19, 9, ""}, 0, ""},
       {"data", {14, 0, ""}, 0, ""},
       {"extra", {13, 0, ""}, 0, ""},
       {"missing", {17, 0, "Unknown"}, 0, ""},
       {"level", {2, 0, ""}, 0, ""},
       {"ratio", {10, 0, ""}, 1, ""}},
      // Color: an enumeration
      {},
      // "Odd name<T>": a record without fields
      {},
  };
  for (const std::vector<FieldRow>& rows : fieldsOfTypes) {
    fieldArrays.emplace_back();
    for (const FieldRow& row : rows) {
      fieldArrays.back().push_back(HostFieldRecord{nullptr, row.name, row.description, 0, row.type, row.optional});
    }
    Link(fieldArrays.back());
  }
  std::vector<HostEnumeratorRecord> enumerators = {
      {nullptr, "Blue", "The sky's.", 2},
      {nullptr, "Red", "", -1},
  };
  Link(enumerators);

  std::vector<HostTypeRecord> types(3, HostTypeRecord{});
  const char* const typeNames[] = {"Point", "Color", "Odd name<T>"};
  for (size_t t = 0; t < types.size(); ++t) {
    types[t].name = typeNames[t];
    types[t].nameSpace = "Demo";
    types[t].size = t == 1 ? 4 : 64;
    types[t].description = t == 0 ? "A point." : "";
    types[t].tags = kTypeTags;
    types[t].tagCount = 1;
    types[t].fields = fieldArrays[t].empty() ? nullptr : fieldArrays[t].data();
    types[t].enumerators = t == 1 ? enumerators.data() : nullptr;
    types[t].memberCount = t == 1 ? 2 : static_cast<uint32_t>(fieldArrays[t].size());
  }
  Link(types);

  std::vector<HostEventRecord> events = {
      {nullptr, "OnPointMoved", "Demo", "Point", "A point moved.", kTags, 2},
      {nullptr, "OnSomething", "Demo", "", "", nullptr, 0},
      {nullptr, "OnUnknown", "Demo", "Unknown", "", nullptr, 0},
  };
  Link(events);

  Zarn::HostApiDescriptionBlock block{};
  block.functions = routeRecords.data();
  block.functionCount = static_cast<uint32_t>(routeRecords.size());
  block.types = types.data();
  block.typeCount = static_cast<uint32_t>(types.size());
  block.events = events.data();
  block.eventCount = static_cast<uint32_t>(events.size());
  std::fputs(DevCore::OpenApiDocument(block, "demo \"plugin\"", "").c_str(), stdout);

  // A block whose counts run past its chains ends each array at its null
  // link.
  Zarn::HostApiDescriptionBlock broken = block;
  broken.functionCount = 1000;
  broken.typeCount = 1000;
  broken.eventCount = 1000;
  const std::string again = DevCore::OpenApiDocument(broken, "demo \"plugin\"", "");
  const std::string first = DevCore::OpenApiDocument(block, "demo \"plugin\"", "");
  if (again != first) {
    std::fputs("check_openapi: a count past the chain changed the document\n", stderr);
    return 1;
  }
  return 0;
}
