// Builds the OpenAPI document of a description block: reads the packed
// records into plain lists first (so every later step sees copies, never
// packed fields), then writes the document with a small indenting JSON
// writer.
#include "openapi.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "remoting/host_routes.h"

namespace DevCore {
namespace {

using Zarn::HostApiDescriptionBlock;
using Zarn::HostArgumentRecord;
using Zarn::HostEnumeratorRecord;
using Zarn::HostEventRecord;
using Zarn::HostFieldRecord;
using Zarn::HostRouteLocationEntry;
using Zarn::HostRouteRecord;
using Zarn::HostTypeRecord;
using Zarn::HostTypeTriple;

// Kind codes of the type triples (the binding type kinds).
enum KindCode : uint32_t {
  // Only the values are used: WriteKind switches on them and indexes its range table with kind -
  // kInt8, which needs the eight integer kinds to be consecutive in this order.
  kNone = 0,
  kBool = 1,
  kInt8 = 2,
  kUInt8 = 3,
  kInt16 = 4,
  kUInt16 = 5,
  kInt32 = 6,
  kUInt32 = 7,
  kInt64 = 8,
  kUInt64 = 9,
  kFloat = 10,
  kDouble = 11,
  kString = 12,
  kObject = 13,
  kBlob = 14,
  kVector = 15,
  kEnum = 16,
  kStruct = 17,
  kCallback = 18,
  kMap = 19,
};

// Argument locations of the route records.
constexpr int32_t kLocationQuery = 1;
// A location of 0 (none given) is read as query for ordinary arguments and is accepted as path for
// a placeholder; any value not named here is also read as query.
constexpr int32_t kLocationPath = 2;
constexpr int32_t kLocationHeader = 4;
constexpr int32_t kLocationBody = 5;

// Reserved before any type's key is chosen, so a plugin type with this name gets a suffixed key
// and never replaces the error schema.
constexpr char kErrorSchema[] = "DevcoreError";

// A null pointer becomes empty text, which every later emptiness test treats as absent.
std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// Appends text as the body of a JSON string (no quotes): '"', '\\' and
// control characters escaped, UTF-8 sequences kept, every byte that does
// not start a well-formed sequence written as U+FFFD.
void AppendEscaped(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // For ASCII, 0x7f is escaped along with the control characters, although JSON requires
    // escaping only below 0x20.
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // The length of the sequence c starts and the range of its second byte
    // (which rules out overlong forms, surrogates and code points past
    // U+10FFFF).
    size_t length = 0;
    // Worked example: E0 80 80 is overlong. low becomes 0xa0, so 0x80 fails, one U+FFFD is written
    // and i moves one byte; each lone 0x80 then gets length 0 and its own U+FFFD, three in all. ED
    // A0 80, a surrogate, fails against high 0x9f, and F4 90 fails against 0x8f.
    unsigned char low = 0x80, high = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
      length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      length = 3;
      if (c == 0xe0) low = 0xa0;
      if (c == 0xed) high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      length = 4;
      if (c == 0xf0) low = 0x90;
      if (c == 0xf4) high = 0x8f;
    }
    // A sequence cut off by the end of the text is not well formed, so a text truncated
    // mid-character ends in U+FFFD instead of reading past its end.
    bool isWellFormed = length != 0 && i + length <= text.size();
    for (size_t k = 1; isWellFormed && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      isWellFormed = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xbf;
    }
    if (isWellFormed) {
      // A well-formed sequence is copied as its raw bytes, not escaped.
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
}

// Writes JSON with two-space indentation; keeps track of commas itself.
class JsonWriter {
 public:
  // Worked example: BeginObject, Member("a", "b"), EndObject gives "{", a line break and two
  // spaces, "a": "b", a line break and "}". An object closed with nothing in it stays "{}". Every
  // Begin must be paired with its End, and each Key must be followed by exactly one value.
  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // Key does the comma and line break itself and sets isAfterKey_, so the value that follows stays
  // on the key's line.
  void Key(std::string_view key) {
    Separate();
    Quoted(key);
    out_ += ": ";
    isAfterKey_ = true;
  }
  void String(std::string_view text) {
    BeforeValue();
    Quoted(text);
  }
  void Int(int64_t value) {
    BeforeValue();
    out_ += std::to_string(value);
  }
  void UInt(uint64_t value) {
    BeforeValue();
    out_ += std::to_string(value);
  }
  void Bool(bool value) {
    BeforeValue();
    out_ += value ? "true" : "false";
  }
  // Shorthands for a member.
  void Member(std::string_view key, std::string_view text) {
    Key(key);
    String(text);
  }
  // Without this overload a string literal would convert to bool, a standard conversion that beats
  // the user-defined one to string_view, and would be written as true.
  void Member(std::string_view key, const char* text) { Member(key, std::string_view(text)); }
  void Member(std::string_view key, bool value) {
    Key(key);
    Bool(value);
  }
  void Member(std::string_view key, int64_t value) {
    Key(key);
    Int(value);
  }
  void StringArray(std::string_view key, const std::vector<std::string>& texts) {
    Key(key);
    BeginArray();
    for (const std::string& text : texts) String(text);
    EndArray();
  }
  // Adds the final line break and moves the text out, so the writer holds no text afterwards.
  std::string Take() {
    out_ += '\n';
    return std::move(out_);
  }

 private:
  void Open(char bracket) {
    BeforeValue();
    out_ += bracket;
    isEmpty_.push_back(true);
  }
  void Close(char bracket) {
    // A container with content gets its closing bracket on a new line; the level is popped first,
    // so the bracket is indented one level less than the contents.
    const bool wasEmpty = isEmpty_.back();
    isEmpty_.pop_back();
    if (!wasEmpty) NewLine();
    out_ += bracket;
  }
  void BeforeValue() {
    if (isAfterKey_) {
      isAfterKey_ = false;
      return;
    }
    Separate();
  }
  void Separate() {
    // At the top level there is no container, so the first value gets neither a comma nor a line
    // break.
    if (isEmpty_.empty()) return;
    if (!isEmpty_.back()) out_ += ',';
    isEmpty_.back() = false;
    NewLine();
  }
  void NewLine() {
    out_ += '\n';
    out_.append(2 * isEmpty_.size(), ' ');
  }
  void Quoted(std::string_view text) {
    out_ += '"';
    AppendEscaped(out_, text);
    out_ += '"';
  }

  std::string out_;
  std::vector<bool> isEmpty_;  // one per open object or array: nothing written into it yet
  bool isAfterKey_ = false;
};

// Copies of the records, read once.
struct Triple {
  uint32_t kind = 0;
  uint32_t elementKind = 0;
  std::string typeName;
};
// Copies the triple's fields into an owned value; a null typeName becomes empty.
Triple ReadTriple(const HostTypeTriple& triple) { return {triple.kind, triple.elementKind, Text(triple.typeName)}; }

struct Argument {
  std::string name;
  std::string description;
  Triple type;
  bool isOptional = false;
  int32_t location = 0;
};

struct Route {
  std::string name;
  std::string nameSpace;
  std::string description;
  std::string help;
  bool isThreadSafe = false;
  std::string async;
  std::vector<std::string> tags;
  std::vector<Argument> arguments;
  Triple returns;
  std::string pathTemplate;
  int32_t method = 0;
  std::string customMethod;
};

struct Field {
  std::string name;
  std::string description;
  Triple type;
  bool isOptional = false;
};

struct Enumerator {
  std::string name;
  std::string description;
  int32_t value = 0;
};

struct Type {
  std::string name;
  std::string key;  // its name under components/schemas
  std::string nameSpace;
  std::string description;
  std::vector<std::string> tags;
  bool isEnumeration = false;
  std::vector<Field> fields;
  std::vector<Enumerator> enumerators;
};

struct Event {
  std::string name;
  std::string nameSpace;
  std::string payloadTypeName;
  std::string description;
  std::vector<std::string> tags;
};

// memcpy reads each pointer from the array without assuming it is aligned. A null array gives no
// tags, whatever count says.
std::vector<std::string> ReadTags(const char* const* tags, uint32_t count) {
  std::vector<std::string> texts;
  if (tags == nullptr) return texts;
  for (uint32_t i = 0; i < count; ++i) {
    const char* tag = nullptr;
    std::memcpy(&tag, tags + i, sizeof tag);
    texts.push_back(Text(tag));
  }
  return texts;
}

std::vector<Route> ReadRoutes(const HostApiDescriptionBlock& block) {
  std::vector<Route> routes;
  const auto* record = static_cast<const HostRouteRecord*>(block.functions);
  const uint32_t count = block.functionCount;
  // The list is followed through next and stops at count records or at a null link, whichever
  // comes first.
  for (uint32_t i = 0; i < count && record != nullptr; ++i, record = record->next) {
    Route route;
    route.name = Text(record->name);
    route.nameSpace = Text(record->nameSpace);
    route.description = Text(record->description);
    route.help = Text(record->help);
    route.isThreadSafe = record->threadSafe != 0;
    route.async = Text(record->async);
    route.tags = ReadTags(record->tags, record->tagCount);
    // Copied into a local before ReadTriple, whose reference parameter cannot bind to the record's
    // packed field directly.
    const HostTypeTriple returns = record->returns;
    route.returns = ReadTriple(returns);
    route.pathTemplate = Text(record->path);
    route.method = record->method;
    route.customMethod = Text(record->customMethod);
    const HostArgumentRecord* argument = record->arguments;
    const HostRouteLocationEntry* location = record->locations;
    const uint32_t argumentCount = record->argumentCount;
    for (uint32_t k = 0; k < argumentCount && argument != nullptr; ++k, argument = argument->next) {
      Argument copy;
      copy.name = Text(argument->name);
      copy.description = Text(argument->description);
      const HostTypeTriple type = argument->type;
      copy.type = ReadTriple(type);
      copy.isOptional = argument->optional != 0;
      // Locations pair with arguments by position; once the location list runs out, the remaining
      // arguments keep location 0.
      if (location != nullptr) {
        copy.location = location->location;
        location = location->next;
      }
      route.arguments.push_back(std::move(copy));
    }
    routes.push_back(std::move(route));
  }
  return routes;
}

std::vector<Type> ReadTypes(const HostApiDescriptionBlock& block) {
  std::vector<Type> types;
  const auto* record = static_cast<const HostTypeRecord*>(block.types);
  const uint32_t count = block.typeCount;
  for (uint32_t i = 0; i < count && record != nullptr; ++i, record = record->next) {
    Type type;
    type.name = Text(record->name);
    type.nameSpace = Text(record->nameSpace);
    type.description = Text(record->description);
    type.tags = ReadTags(record->tags, record->tagCount);
    const uint32_t memberCount = record->memberCount;
    const HostFieldRecord* field = record->fields;
    for (uint32_t k = 0; k < memberCount && field != nullptr; ++k, field = field->next) {
      const HostTypeTriple triple = field->type;
      type.fields.push_back({Text(field->name), Text(field->description), ReadTriple(triple), field->optional != 0});
    }
    // Enumerators are read only for a record without fields, and memberCount bounds whichever list
    // is read. A record with neither list is written as an object with no properties.
    const HostEnumeratorRecord* enumerator = record->fields == nullptr ? record->enumerators : nullptr;
    type.isEnumeration = enumerator != nullptr;
    for (uint32_t k = 0; k < memberCount && enumerator != nullptr; ++k, enumerator = enumerator->next) {
      type.enumerators.push_back({Text(enumerator->name), Text(enumerator->description), enumerator->value});
    }
    types.push_back(std::move(type));
  }
  return types;
}

std::vector<Event> ReadEvents(const HostApiDescriptionBlock& block) {
  std::vector<Event> events;
  const auto* record = static_cast<const HostEventRecord*>(block.events);
  const uint32_t count = block.eventCount;
  for (uint32_t i = 0; i < count && record != nullptr; ++i, record = record->next) {
    events.push_back({Text(record->name), Text(record->nameSpace), Text(record->payloadTypeName),
                      Text(record->description), ReadTags(record->tags, record->tagCount)});
  }
  return events;
}

// A component name: the characters OpenAPI allows ([A-Za-z0-9._-]), any
// other byte as "_".
std::string ComponentKey(std::string_view name) {
  // Worked example: "ns::Point" gives "ns__Point", each byte of a non-ASCII UTF-8 name becomes its
  // own "_", and an empty name gives "Type".
  std::string key;
  for (const char c : name) {
    const bool isAllowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    key += isAllowed ? c : '_';
  }
  return key.empty() ? std::string("Type") : key;
}

// The document being written, with the type names its references resolve.
class DocumentWriter {
 public:
  DocumentWriter(std::vector<Route> routes, std::vector<Type> types, std::vector<Event> events)
      : routes_(std::move(routes)), types_(std::move(types)), events_(std::move(events)) {
    // The records come in the registry's hash order; names make the
    // document the same from run to run.
    std::stable_sort(types_.begin(), types_.end(), [](const Type& a, const Type& b) { return a.name < b.name; });
    // Both sorts are stable, so records with equal names keep their registry order, and the first
    // of them is the one a reference or a deduplicating writer keeps.
    std::stable_sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) { return a.name < b.name; });
    // Keys are made unique in sorted order. "a b" sorts before "a_b" and takes "a_b", so "a_b"
    // then gets "a_b_2"; WriteType adds a title because that key and its name differ.
    std::set<std::string> keys{kErrorSchema};
    for (Type& type : types_) {
      std::string key = ComponentKey(type.name);
      for (int suffix = 2; keys.count(key) != 0; ++suffix) key = ComponentKey(type.name) + "_" + std::to_string(suffix);
      keys.insert(key);
      type.key = key;
      keysByName_.emplace(type.name, key);  // the first type of a name wins
    }
  }

  // The members come in a fixed order: openapi, info, servers, tags (when there are any), paths,
  // components and x-events.
  std::string Write(std::string_view pluginName, std::string_view pluginVersion) {
    w_.BeginObject();
    w_.Member("openapi", "3.1.0");
    WriteInfo(pluginName, pluginVersion);
    // Relative to the document's origin: "Try it out" calls the devcore
    // that serves the document.
    w_.Key("servers");
    w_.BeginArray();
    w_.BeginObject();
    w_.Member("url", "/");
    w_.Member("description", "the devcore serving this document");
    w_.EndObject();
    w_.EndArray();
    WriteTags();
    WritePaths();
    WriteComponents();
    WriteEvents();
    w_.EndObject();
    return w_.Take();
  }

 private:
  void WriteInfo(std::string_view pluginName, std::string_view pluginVersion) {
    w_.Key("info");
    w_.BeginObject();
    w_.Member("title", pluginName);
    // An empty plugin version is written as "unknown" because OpenAPI's info object requires a
    // version.
    w_.Member("version", pluginVersion.empty() ? std::string_view("unknown") : pluginVersion);
    w_.Member("description",
              "The routes, types and events the plugin " + std::string(pluginName) +
                  " describes in its API description, as devcore serves them. Every error answer is a JSON "
                  "object `{\"status\": integer, \"message\": text}`. Events are listed under x-events.");
    w_.EndObject();
  }

  // The routes' tags, in the order they first appear.
  void WriteTags() {
    // A set catches repeats while the vector keeps the order of first appearance; when there are
    // no tags at all, the member is left out.
    std::vector<std::string> tags;
    std::set<std::string> seen;
    for (const Route& route : routes_) {
      for (const std::string& tag : route.tags) {
        if (seen.insert(tag).second) tags.push_back(tag);
      }
    }
    if (tags.empty()) return;
    w_.Key("tags");
    w_.BeginArray();
    for (const std::string& tag : tags) {
      w_.BeginObject();
      w_.Member("name", tag);
      w_.EndObject();
    }
    w_.EndArray();
  }

  // A template as an OpenAPI path: "{+name}" and "{#name}" become "{name}";
  // placeholder names (each once) go to names.
  static std::string PathKey(const Route& route, std::vector<std::string>& names) {
    // Worked example: template "items/{+rest}" gives the key "/items/{rest}" and the names
    // ["rest"]. An empty template falls back to the route's name, a missing leading slash is
    // added, and a "{" with no "}" after it is copied as a plain character.
    const std::string& source = route.pathTemplate.empty() ? route.name : route.pathTemplate;
    std::string key = source.empty() || source[0] != '/' ? "/" : "";
    size_t i = 0;
    while (i < source.size()) {
      const size_t close = source[i] == '{' ? source.find('}', i) : std::string::npos;
      if (close == std::string::npos) {
        key += source[i++];
        continue;
      }
      std::string name = source.substr(i + 1, close - i - 1);
      if (!name.empty() && (name[0] == '+' || name[0] == '#')) name.erase(0, 1);
      key += "{" + name + "}";
      bool isKnown = false;
      for (const std::string& known : names) isKnown |= known == name;
      if (!isKnown) names.push_back(name);
      i = close + 1;
    }
    return key;
  }

  void WritePaths() {
    // Routes grouped by path, in the order of their first route.
    struct PathItem {
      std::string key;
      std::vector<std::string> placeholders;
      std::vector<std::pair<std::string, size_t>> operations;  // OpenAPI method -> route
      std::vector<std::pair<std::string, size_t>> customOperations;
      std::vector<std::string> shadowed;  // routes whose method and path an earlier route took
    };
    // Routes whose templates differ only in + or # prefixes share a key and therefore the same
    // placeholder names, which lets the first route's names stand for the whole item.
    std::vector<PathItem> items;
    for (size_t r = 0; r < routes_.size(); ++r) {
      const Route& route = routes_[r];
      std::vector<std::string> placeholders;
      const std::string key = PathKey(route, placeholders);
      PathItem* item = nullptr;
      for (PathItem& existing : items) {
        // A linear search over the items, so path order in the document is the order of each key's
        // first route.
        if (existing.key == key) item = &existing;
      }
      if (item == nullptr) {
        items.push_back({key, placeholders, {}, {}, {}});
        item = &items.back();
      }
      std::vector<std::string> methods;
      // Method codes 1 to 7 each name one HTTP method. Code 8 is a custom method, written under
      // x-custom-operations by its name. Code 0 and any other code list the route under five
      // methods: get, post, put, patch and delete.
      switch (route.method) {
        case 1: methods = {"delete"}; break;
        case 2: methods = {"get"}; break;
        case 3: methods = {"head"}; break;
        case 4: methods = {"options"}; break;
        case 5: methods = {"patch"}; break;
        case 6: methods = {"post"}; break;
        case 7: methods = {"put"}; break;
        case 8: break;
        default: methods = {"get", "post", "put", "patch", "delete"}; break;
      }
      if (route.method == 8) {
        item->customOperations.emplace_back(route.customMethod, r);
        continue;
      }
      // A route loses only the methods an earlier route on the same key took: a code-0 route that
      // follows a get route keeps post, put, patch and delete, but is still listed as shadowed.
      bool isShadowed = false;
      for (const std::string& method : methods) {
        bool isTaken = false;
        for (const auto& operation : item->operations) isTaken |= operation.first == method;
        if (isTaken) {
          isShadowed = true;
        } else {
          item->operations.emplace_back(method, r);
        }
      }
      if (isShadowed) item->shadowed.push_back(route.name);
    }

    w_.Key("paths");
    w_.BeginObject();
    for (const PathItem& item : items) {
      w_.Key(item.key);
      w_.BeginObject();
      for (const auto& operation : item.operations) {
        w_.Key(operation.first);
        WriteOperation(routes_[operation.second], item.placeholders, operation.first,
                       routes_[operation.second].method == 0);
      }
      if (!item.customOperations.empty()) {
        w_.Key("x-custom-operations");
        w_.BeginObject();
        for (const auto& operation : item.customOperations) {
          w_.Key(operation.first);
          WriteOperation(routes_[operation.second], item.placeholders, operation.first, false);
        }
        w_.EndObject();
      }
      if (!item.shadowed.empty()) w_.StringArray("x-shadowed-routes", item.shadowed);
      w_.EndObject();
    }
    w_.EndObject();
  }

  // A unique operation id: the function's name, with the method appended
  // where a route is listed under several methods (or the name is taken).
  std::string OperationId(const Route& route, const std::string& method, bool isOneOfSeveral) {
    // Worked example: a code-0 route "list" gives list_get, list_post and so on, and a later route
    // named "list_get" then gets list_get_2. An unnamed route starts from "operation".
    // operationIds_ keeps ids unique across the whole document.
    std::string id = route.name.empty() ? std::string("operation") : route.name;
    if (isOneOfSeveral) id += "_" + method;
    const std::string base = id;
    for (int suffix = 2; operationIds_.count(id) != 0; ++suffix) id = base + "_" + std::to_string(suffix);
    operationIds_.insert(id);
    return id;
  }

  static bool IsStructured(uint32_t kind) {
    // The kinds that travel as one JSON text when used as a query or header parameter.
    return kind == kObject || kind == kVector || kind == kStruct || kind == kMap;
  }

  void WriteOperation(const Route& route, const std::vector<std::string>& placeholders, const std::string& method,
                      bool isOneOfSeveral) {
    w_.BeginObject();
    w_.Member("operationId", OperationId(route, method, isOneOfSeveral));
    if (!route.description.empty()) w_.Member("summary", route.description);
    if (!route.help.empty()) w_.Member("description", route.help);
    if (!route.tags.empty()) w_.StringArray("tags", route.tags);

    // Where each argument goes: placeholders are path parameters whatever
    // the argument's location says, since the router binds them so.
    std::vector<std::pair<std::string, const Argument*>> pathParameters;
    // A placeholder binds the first argument of its name whose location is path or unset. An
    // argument of that name located in the query, a header or the body stays where it is, and the
    // placeholder is then described without an argument.
    for (const std::string& name : placeholders) {
      const Argument* found = nullptr;
      for (const Argument& argument : route.arguments) {
        if (found == nullptr && argument.name == name &&
            (argument.location == 0 || argument.location == kLocationPath)) {
          found = &argument;
        }
      }
      pathParameters.emplace_back(name, found);
    }
    std::vector<const Argument*> queryParameters, headerParameters;
    const Argument* body = nullptr;
    std::vector<std::string> unbound;
    for (const Argument& argument : route.arguments) {
      bool isPlaceholder = false;
      // Compared by address, so only the argument actually bound to a placeholder is skipped, not
      // other arguments of the same name.
      for (const auto& parameter : pathParameters) isPlaceholder |= parameter.second == &argument;
      if (isPlaceholder) continue;
      switch (argument.location) {
        case kLocationHeader: headerParameters.push_back(&argument); break;
        case kLocationBody:
          if (body == nullptr) {
            body = &argument;
          } else {
            unbound.push_back(argument.name);  // only the first body argument takes the body
          }
          break;
        case kLocationPath: unbound.push_back(argument.name); break;  // no placeholder of its name
        case kLocationQuery:
        default: queryParameters.push_back(&argument); break;
      }
    }

    // parameters is left out when there is no placeholder, query argument or header argument.
    if (!pathParameters.empty() || !queryParameters.empty() || !headerParameters.empty()) {
      w_.Key("parameters");
      w_.BeginArray();
      for (const auto& parameter : pathParameters) {
        w_.BeginObject();
        w_.Member("name", parameter.first);
        w_.Member("in", "path");
        // Always required, as OpenAPI requires of path parameters.
        w_.Member("required", true);
        if (parameter.second != nullptr) {
          if (!parameter.second->description.empty()) w_.Member("description", parameter.second->description);
          w_.Key("schema");
          WriteSchema(parameter.second->type, "", false);
        } else {
          w_.Member("description", "A placeholder of the template that no argument of the function takes.");
          w_.Key("schema");
          w_.BeginObject();
          w_.Member("type", "string");
          w_.EndObject();
        }
        w_.EndObject();
      }
      for (const Argument* argument : queryParameters) WriteParameter(*argument, "query");
      for (const Argument* argument : headerParameters) WriteParameter(*argument, "header");
      w_.EndArray();
    }

    if (body != nullptr) {
      w_.Key("requestBody");
      w_.BeginObject();
      if (!body->description.empty()) w_.Member("description", body->description);
      // The body is required unless the argument is optional. The JSON and YAML entries share one
      // schema, nullable when the argument is optional, and MessagePack is described as opaque
      // bytes.
      w_.Member("required", !body->isOptional);
      w_.Key("content");
      w_.BeginObject();
      for (const char* type : {"application/json", "application/x-yaml"}) {
        w_.Key(type);
        w_.BeginObject();
        w_.Key("schema");
        WriteSchema(body->type, "", body->isOptional);
        w_.EndObject();
      }
      w_.Key("application/x-msgpack");
      w_.BeginObject();
      w_.Key("schema");
      w_.BeginObject();
      w_.Member("type", "string");
      w_.Member("contentMediaType", "application/x-msgpack");
      w_.Member("description", "The same value in MessagePack.");
      w_.EndObject();
      w_.EndObject();
      w_.EndObject();
      w_.EndObject();
    }

    w_.Key("responses");
    w_.BeginObject();
    w_.Key("200");
    w_.BeginObject();
    w_.Member("description", "The function's result as JSON.");
    w_.Key("content");
    w_.BeginObject();
    w_.Key("application/json");
    w_.BeginObject();
    w_.Key("schema");
    WriteSchema(route.returns, "", false);
    w_.EndObject();
    w_.EndObject();
    w_.EndObject();
    // The first character picks the response: "404" gives NotFound, "500" gives
    // ErrorWithoutStatus, and "default", whose 'd' matches neither, gives Error.
    for (const char* status : {"404", "500", "default"}) {
      const std::string name = status[0] == '4' ? "NotFound" : status[0] == '5' ? "ErrorWithoutStatus" : "Error";
      w_.Key(status);
      w_.BeginObject();
      w_.Member("$ref", "#/components/responses/" + name);
      w_.EndObject();
    }
    w_.EndObject();

    w_.Key("x-function");
    w_.BeginObject();
    w_.Member("name", route.name);
    if (!route.nameSpace.empty()) w_.Member("nameSpace", route.nameSpace);
    w_.Member("threadSafe", route.isThreadSafe);
    if (!route.async.empty()) w_.Member("async", route.async);
    w_.Member("template", route.pathTemplate);
    if (route.method == 8) w_.Member("method", route.customMethod);
    w_.EndObject();
    // Lists the arguments that no parameter or body took: extra body arguments and path arguments
    // without a placeholder.
    if (!unbound.empty()) w_.StringArray("x-unbound-arguments", unbound);
    w_.EndObject();
  }

  void WriteParameter(const Argument& argument, const char* in) {
    w_.BeginObject();
    w_.Member("name", argument.name);
    w_.Member("in", in);
    // A bool the request leaves out is false; any other argument must come.
    w_.Member("required", !argument.isOptional && argument.type.kind != kBool);
    if (!argument.description.empty()) w_.Member("description", argument.description);
    if (IsStructured(argument.type.kind)) {
      // Structured values travel as one JSON text (the router reads a text
      // that starts like JSON as JSON).
      w_.Key("content");
      w_.BeginObject();
      w_.Key("application/json");
      w_.BeginObject();
      w_.Key("schema");
      WriteSchema(argument.type, "", argument.isOptional);
      w_.EndObject();
      w_.EndObject();
    } else {
      w_.Key("schema");
      WriteSchema(argument.type, "", argument.isOptional);
    }
    w_.EndObject();
  }

  // The schema of a triple; nullable ones also admit null.
  void WriteSchema(const Triple& type, std::string_view description, bool isNullable) {
    w_.BeginObject();
    if (!description.empty()) w_.Member("description", description);
    // Nullable wraps the kind in anyOf with a null schema and keeps any description outside it;
    // nothing inside the branch is described yet, so the kind may add its own description.
    if (isNullable) {
      w_.Key("anyOf");
      w_.BeginArray();
      w_.BeginObject();
      WriteKind(type.kind, type.elementKind, type.typeName, true);
      w_.EndObject();
      w_.BeginObject();
      w_.Member("type", "null");
      w_.EndObject();
      w_.EndArray();
    } else {
      // Without a caller's description the kind may add one, so a field's own description is never
      // overwritten or doubled.
      WriteKind(type.kind, type.elementKind, type.typeName, description.empty());
    }
    w_.EndObject();
  }

  // The members of a schema for kind. elementKind and typeName as in a
  // triple; an element kind that is itself a vector or map has no element
  // kind of its own here. mayDescribe: the schema has no description yet.
  void WriteKind(uint32_t kind, uint32_t elementKind, const std::string& typeName, bool mayDescribe) {
    struct Range {
      const char* format;
      int64_t minimum;
      uint64_t maximum;
    };
    // Indexed by kind - kInt8. The maximum is unsigned because UINT64_MAX does not fit int64_t,
    // which is why it is written with UInt. Worked example: kUInt16 is 5, index 3, giving uint16
    // from 0 to 65535.
    static const Range kRanges[] = {
        {"int8", INT8_MIN, INT8_MAX},    {"uint8", 0, UINT8_MAX},         {"int16", INT16_MIN, INT16_MAX},
        {"uint16", 0, UINT16_MAX},       {"int32", INT32_MIN, INT32_MAX}, {"uint32", 0, UINT32_MAX},
        {"int64", INT64_MIN, INT64_MAX}, {"uint64", 0, UINT64_MAX},
    };
    switch (kind) {
      case kBool: w_.Member("type", "boolean"); return;
      case kInt8:
      case kUInt8:
      case kInt16:
      case kUInt16:
      case kInt32:
      case kUInt32:
      case kInt64:
      case kUInt64: {
        const Range& range = kRanges[kind - kInt8];
        w_.Member("type", "integer");
        w_.Member("format", range.format);
        w_.Member("minimum", range.minimum);
        w_.Key("maximum");
        w_.UInt(range.maximum);
        return;
      }
      case kFloat:
      case kDouble:
        w_.Member("type", "number");
        w_.Member("format", kind == kFloat ? "float" : "double");
        return;
      case kString: w_.Member("type", "string"); return;
      case kBlob:
        w_.Member("type", "string");
        w_.Member("format", "byte");
        w_.Member("contentEncoding", "base64");
        return;
      case kVector:
        w_.Member("type", "array");
        w_.Key("items");
        w_.BeginObject();
        // The element is written with no element kind of its own, so a vector of vectors gets
        // items of type array whose own items schema is empty, which admits any value.
        WriteKind(elementKind, kNone, typeName, true);
        w_.EndObject();
        return;
      case kMap:
        w_.Member("type", "object");
        w_.Key("additionalProperties");
        w_.BeginObject();
        WriteKind(elementKind, kNone, typeName, true);
        w_.EndObject();
        return;
      case kEnum:
      case kStruct: {
        // A name found among the described types becomes a $ref to its component key. Otherwise an
        // enum falls back to string and a struct to object, with a note only where no description
        // is present yet.
        const auto found = keysByName_.find(typeName);
        if (found != keysByName_.end()) {
          w_.Member("$ref", "#/components/schemas/" + found->second);
        } else {
          w_.Member("type", kind == kEnum ? "string" : "object");
          if (!mayDescribe) return;
          w_.Member("description", typeName.empty() ? std::string("A type the description does not name.")
                                                    : "The type " + typeName + ", which the description lacks.");
        }
        return;
      }
      case kCallback:
        if (mayDescribe) w_.Member("description", "A callback, which cannot travel over HTTP.");
        return;
      case kObject:
        if (mayDescribe) w_.Member("description", "Any JSON value.");
        return;
      default: return;  // unknown: any value
    }
  }

  void WriteComponents() {
    w_.Key("components");
    w_.BeginObject();
    w_.Key("schemas");
    w_.BeginObject();
    w_.Key(kErrorSchema);
    w_.BeginObject();
    w_.Member("description", "An error answer of devcore: the HTTP status and the error's message.");
    w_.Member("type", "object");
    w_.StringArray("required", {"status", "message"});
    w_.Key("properties");
    w_.BeginObject();
    w_.Key("status");
    w_.BeginObject();
    w_.Member("type", "integer");
    w_.EndObject();
    w_.Key("message");
    w_.BeginObject();
    w_.Member("type", "string");
    w_.EndObject();
    w_.EndObject();
    w_.EndObject();
    // DevcoreError comes first, then the types in name order, under the keys the constructor
    // chose.
    for (const Type& type : types_) WriteType(type);
    w_.EndObject();

    // Shared by the 404, 500 and default answers of every operation; each one refers to
    // DevcoreError.
    static const char* const kResponses[][2] = {
        {"NotFound", "No route matches the method and path, or the plugin answered an error with status 404."},
        {"ErrorWithoutStatus", "The plugin answered an error without a status."},
        {"Error", "The plugin answered an error with this status."},
    };
    w_.Key("responses");
    w_.BeginObject();
    for (const auto& response : kResponses) {
      w_.Key(response[0]);
      w_.BeginObject();
      w_.Member("description", response[1]);
      w_.Key("content");
      w_.BeginObject();
      w_.Key("application/json");
      w_.BeginObject();
      w_.Key("schema");
      w_.BeginObject();
      w_.Member("$ref", std::string("#/components/schemas/") + kErrorSchema);
      w_.EndObject();
      w_.EndObject();
      w_.EndObject();
      w_.EndObject();
    }
    w_.EndObject();
    w_.EndObject();
  }

  void WriteType(const Type& type) {
    w_.Key(type.key);
    w_.BeginObject();
    if (type.key != type.name) w_.Member("title", type.name);
    // Enumerations are written as strings of the enumerator names, with the numbers kept in
    // x-enum-values and repeated in the description. Worked example: Red = 1 and Green = 2 give
    // enum [Red, Green] and the description line "Values: Red = 1, Green = 2."
    if (type.isEnumeration) {
      std::string description = type.description;
      std::string values;
      std::set<std::string> seen;
      std::vector<const Enumerator*> enumerators;
      for (const Enumerator& enumerator : type.enumerators) {
        // A repeated name keeps its first value and is left out of every list after it, so enum,
        // x-enum-values and x-enum-descriptions stay in step.
        if (!seen.insert(enumerator.name).second) continue;
        enumerators.push_back(&enumerator);
        values += (values.empty() ? "" : ", ") + enumerator.name + " = " + std::to_string(enumerator.value);
      }
      if (!values.empty()) description += (description.empty() ? "" : "\n\n") + ("Values: " + values + ".");
      if (!description.empty()) w_.Member("description", description);
      w_.Member("type", "string");
      w_.Key("enum");
      w_.BeginArray();
      for (const Enumerator* enumerator : enumerators) w_.String(enumerator->name);
      w_.EndArray();
      w_.Key("x-enum-values");
      w_.BeginObject();
      for (const Enumerator* enumerator : enumerators) w_.Member(enumerator->name, int64_t{enumerator->value});
      w_.EndObject();
      // x-enum-descriptions appears only when at least one enumerator has a description; the
      // others are then written as empty text.
      bool hasDescriptions = false;
      for (const Enumerator* enumerator : enumerators) hasDescriptions |= !enumerator->description.empty();
      if (hasDescriptions) {
        w_.Key("x-enum-descriptions");
        w_.BeginObject();
        for (const Enumerator* enumerator : enumerators) w_.Member(enumerator->name, enumerator->description);
        w_.EndObject();
      }
    } else {
      if (!type.description.empty()) w_.Member("description", type.description);
      w_.Member("type", "object");
      w_.Key("properties");
      w_.BeginObject();
      std::set<std::string> seen;
      for (const Field& field : type.fields) {
        // A repeated field name keeps its first field, since properties can hold each key only
        // once.
        if (!seen.insert(field.name).second) continue;
        w_.Key(field.name);
        WriteSchema(field.type, field.description, field.isOptional);
      }
      w_.EndObject();
    }
    if (!type.nameSpace.empty()) w_.Member("x-namespace", type.nameSpace);
    if (!type.tags.empty()) w_.StringArray("x-tags", type.tags);
    w_.EndObject();
  }

  void WriteEvents() {
    w_.Key("x-events");
    w_.BeginObject();
    std::set<std::string> seen;
    for (const Event& event : events_) {
      // Events are deduplicated by name, and the first in sorted order wins. The payload is a $ref
      // through WriteKind when its type is described, an object with a note when it is not, and a
      // note alone when no type is named.
      if (!seen.insert(event.name).second) continue;
      w_.Key(event.name);
      w_.BeginObject();
      if (!event.description.empty()) w_.Member("description", event.description);
      if (!event.nameSpace.empty()) w_.Member("nameSpace", event.nameSpace);
      if (!event.tags.empty()) w_.StringArray("tags", event.tags);
      w_.Member("payloadType", event.payloadTypeName);
      w_.Key("payload");
      w_.BeginObject();
      if (event.payloadTypeName.empty()) {
        w_.Member("description", "The payload's type is not described.");
      } else {
        WriteKind(kStruct, kNone, event.payloadTypeName, true);
      }
      w_.EndObject();
      w_.EndObject();
    }
    w_.EndObject();
  }

  JsonWriter w_;
  std::vector<Route> routes_;
  std::vector<Type> types_;
  std::vector<Event> events_;
  std::map<std::string, std::string> keysByName_;  // type name -> component key
  std::set<std::string> operationIds_;
};

}  // namespace

std::string OpenApiDocument(const HostApiDescriptionBlock& block, std::string_view pluginName,
                            std::string_view pluginVersion) {
  // All three lists are read from the block before writing starts, so the writer never touches the
  // block again.
  DocumentWriter writer(ReadRoutes(block), ReadTypes(block), ReadEvents(block));
  return writer.Write(pluginName, pluginVersion);
}

}  // namespace DevCore
