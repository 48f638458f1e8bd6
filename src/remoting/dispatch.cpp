/*
 * Turns one core request into a handler call and its answer. DispatchRequest resets the response
 * record and matches the path. HandleRequest then fills one value per function argument in a fixed
 * order: header arguments, path captures and query pairs through BindKey, then the core's own
 * argument list, then the body. Once every step succeeded, the handler's argument pack is prepared
 * and the handler invoked. An error skips the later binding steps and the handler but still
 * reaches WriteResponse, so each path writes an answer.
 */
#include "remoting/dispatch.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "plugin/memory.h"
#include "remoting/body_decoding.h"
#include "values/host_value.h"

namespace Zarn {

namespace {

char AsciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether text equals name lower-cased (ASCII letters only), without
// building the lower-cased copy.
bool EqualsLowerCased(std::string_view text, std::string_view name) noexcept {
  // Only name is folded, text is not: argument "userId" matches header "userid" but not "UserId".
  if (text.size() != name.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != AsciiLower(name[i])) return false;
  }
  return true;
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

ArgumentLocation LocationOf(const RouteBinding* binding, size_t index) {
  // Without a binding, or for an index past its location list, an argument may come from any
  // location.
  if (binding == nullptr || index >= binding->locations.size()) return ArgumentLocation::Any;
  return binding->locations[index];
}

// Every header the core delivered; a repeated name keeps the later value.
std::map<std::string, std::string> HostHeaders(const HostRouteRequest& request) {
  std::map<std::string, std::string> headers;
  if (request.headers == nullptr) return headers;
  for (uint32_t i = 0; i < request.headerCount; ++i) {
    headers[OrEmpty(request.headers[i].name)] = OrEmpty(request.headers[i].value);
  }
  return headers;
}

// The value of the core's header whose name is exactly name lower-cased,
// the later one when that name repeats (as in a map of the headers); null
// when there is none.
const char* FindHostHeader(const HostRouteRequest& request, std::string_view name) noexcept {
  // Walks backwards so the last header of a repeated name wins, the same one HostHeaders keeps.
  for (uint32_t i = request.headerCount; i-- > 0;) {
    if (EqualsLowerCased(OrEmpty(request.headers[i].name), name)) return OrEmpty(request.headers[i].value);
  }
  return nullptr;
}

// For each argument that may come from a header (location 0 or 4, or any
// argument without a binding): argument name (as declared) -> the value of
// the header named like the argument, lower-cased.
void CollectHeaderArguments(TextMap& headerArguments, const HostRouteRequest& request,
                            const BindingFunction& function, const RouteBinding* binding) {
  for (size_t i = 0; i < function.arguments.size(); ++i) {
    const ArgumentLocation location = LocationOf(binding, i);
    // With a binding, only arguments marked Header or Any are looked up; without one, every
    // argument is.
    if (binding != nullptr && location != ArgumentLocation::Any && location != ArgumentLocation::Header) continue;
    const std::string& name = function.arguments[i].name;
    if (const char* value = FindHostHeader(request, name)) {
      headerArguments.Set(RequestText::View(name), RequestText::View(value));
    }
  }
}

// Releases a prepared argument pack on every way out of the call, after
// the response is written.
class PreparedArguments {
 public:
  PreparedArguments() noexcept = default;
  PreparedArguments(const PreparedArguments&) = delete;
  PreparedArguments& operator=(const PreparedArguments&) = delete;
  ~PreparedArguments() {
    // pack_ stays null when Prepare was never called or the handler returned no pack, and then
    // nothing is released.
    if (pack_ != nullptr) handler_->ReleaseArguments(pack_, &room_);
  }

  void Prepare(RouteHandler& handler, RouteResult& result, ArgumentValues& values, int32_t requestId) {
    handler_ = &handler;
    pack_ = handler.PrepareArguments(result, values.data(), values.size(), requestId, &room_);
  }
  void* pack() const noexcept { return pack_; }

 private:
  RouteHandler* handler_ = nullptr;
  void* pack_ = nullptr;
  ArgumentRoom room_;
};

void ConvertHostArguments(RouteResult& result, ArgumentValues& values,
                          const BindingFunction& function, const HostRouteRequest& request, size_t captureCount) {
  if (request.arguments == nullptr) return;
  const size_t count = function.arguments.size();
  // The loop stops at the first failed entry.
  for (uint32_t i = 0; i < request.argumentCount && result.Succeeded(); ++i) {
    const HostRouteArgument& entry = request.arguments[i];
    // Starting at count marks the entry as unmatched until a name or position places it.
    size_t index = count;
    if (entry.name != nullptr) {
      for (size_t a = 0; a < count; ++a) {
        if (function.arguments[a].name == entry.name) {
          index = a;
          break;
        }
      }
    } else {
      // Positional entries follow the path captures: with two captures, unnamed entry 0 fills
      // argument 2.
      index = i + captureCount;
    }
    if (index >= count) {
      if (entry.name != nullptr) {
        result.SetError("Unknown argument '%1' for '%2'.", entry.name, function.name);
      } else {
        result.SetError("Unknown argument '%1' for '%2'.", static_cast<uint64_t>(i + captureCount), function.name);
      }
      break;
    }
    HostResult status{};
    if (!FromHostValue(status, values[index], entry.value, OrEmpty(entry.name))) {
      result.SetError(OrEmpty(status.errorText));
    }
    // The converter's status is released whether conversion succeeded or not, so neither its value
    // nor its error text is kept.
    ReleaseHostValue(status.value);
    Memory::Free(status.errorText);
  }
}

}  // namespace

size_t ArgumentIndex::Find(std::string_view name) const noexcept {
  const std::vector<BindingArgument>& arguments = function_.arguments;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i].name == name) return i;
  }
  return arguments.size();
}

TextMap ParseQuery(std::string_view query) {
  TextMap map;
  if (query.empty()) return map;
  size_t start = 0;
  while (true) {
    const size_t end = query.find('&', start);
    const std::string_view piece = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Splits at the first "=" only: "x=a=b" gives name "x" with value "a=b". "a=1&&b" gives "a"
    // with "1", plus "" and "b" with empty values.
    const size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      map.Set(RequestText::Decoded(piece), RequestText());
    } else {
      map.Set(RequestText::Decoded(piece.substr(0, equals)), RequestText::Decoded(piece.substr(equals + 1)));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return map;
}

void BindValueText(RouteResult& result, BindingProperty& target, const BindingFunction& function,
                   const BindingArgument& argument, std::string_view text) {
  const BindingTypeKind kind = argument.type.kind;
  // Non-empty text is sniffed as a structured format only for object, vector and struct arguments;
  // other kinds receive it as text.
  if (!text.empty()) {
    const bool sniff =
        kind == BindingTypeKind::Object || kind == BindingTypeKind::Vector || kind == BindingTypeKind::Struct;
    ReadArgumentText(result, target, function.name, argument.name, text, sniff);
    return;
  }
  // Empty text, as from "?verbose" with no "=": a bool becomes true, containers are created empty,
  // and any other kind is an error.
  switch (kind) {
    case BindingTypeKind::Bool:
      target.SetBool(true);
      break;
    case BindingTypeKind::Object:
    case BindingTypeKind::Struct:
      target.MakeStructure();
      break;
    case BindingTypeKind::Vector:
      target.MakeCollection();
      break;
    default:
      result.SetError("Expected value for argument '%1'.", argument.name);
      break;
  }
}

// Walks the key's segments one at a time, so a key of any length needs no
// stack of its own.
void BindNested(RouteResult& result, BindingProperty& target, const BindingFunction& function, std::string_view key,
                std::string_view text) {
  // Key "3.name" under argument items descends to element 3 and then to its member name, one
  // segment per pass.
  BindingProperty* node = &target;
  while (true) {
    const size_t dot = key.find('.');
    const std::string_view segment = key.substr(0, dot);
    // A segment starting with a digit is an index; anything else is a member name.
    if (!segment.empty() && segment[0] >= '0' && segment[0] <= '9') {
      const std::string digits(segment);
      // errno is cleared so the ERANGE check below reflects this call only. Base 0 lets strtoul
      // read "0x10" as 16 and "010" as 8.
      errno = 0;
      char* end = nullptr;
      const unsigned long index = std::strtoul(digits.c_str(), &end, 0);
      // Trailing characters such as "3a" are refused rather than read as 3.
      if (*end != '\0') {
        result.SetError("Index %1 is in an incorrect format", segment);
        return;
      }
      if (errno == ERANGE || index > kMaxArgumentIndex) {
        result.SetError("Index %1 is out of range", segment);
        return;
      }
      node = &node->At(index);
    } else {
      node = &node->Member(segment);
    }
    if (dot == std::string_view::npos) break;
    key.remove_prefix(dot + 1);
  }
  // The leaf is always taken as plain text, without format sniffing.
  ReadArgumentText(result, *node, function.name, {}, text, false);
}

void BindKey(RouteResult& result, ArgumentValues& values, const ArgumentIndex& indexes,
             const BindingFunction& function, const RouteBinding* binding, std::string_view key,
             std::string_view text, ArgumentLocation location) {
  // Only the part before the first dot names the argument: "items.3.name" looks up "items" and
  // leaves "3.name" to BindNested.
  const size_t dot = key.find('.');
  const std::string_view head = key.substr(0, dot);
  const size_t index = indexes.Find(head);
  if (index >= function.arguments.size() || index >= values.size()) {
    result.SetError("Unknown argument '%1' for '%2'.", head, function.name);
    return;
  }
  const ArgumentLocation allowed = LocationOf(binding, index);
  // The location rule is checked on the head, so it covers nested keys too.
  if (binding != nullptr && allowed != ArgumentLocation::Any && allowed != location) {
    result.SetError("Argument '%1' for '%2' was specified in an invalid location.", head, function.name);
    return;
  }
  if (dot == std::string_view::npos) {
    BindValueText(result, values[index], function, function.arguments[index], text);
  } else {
    BindNested(result, values[index], function, key.substr(dot + 1), text);
  }
}

void BindArguments(RouteResult& result, ArgumentValues& values, const BindingFunction& function,
                   const RouteBinding* binding, const TextMap& query, const TextMap& captures,
                   const TextMap& headerArguments) {
  values.resize(function.arguments.size());
  const ArgumentIndex indexes(function);
  for (size_t i = 0; i < function.arguments.size(); ++i) {
    const BindingArgument& argument = function.arguments[i];
    // Required bools start as false so that an absent flag reads false; optional bools stay unset.
    if (argument.type.kind == BindingTypeKind::Bool && !argument.optional) values[i].SetBool(false);
  }
  const auto bindAll = [&](const TextMap& source, ArgumentLocation location) {
    for (const TextMap::Entry& entry : source) {
      // Stops at the first error, also across the three sources.
      if (!result.Succeeded()) return;
      BindKey(result, values, indexes, function, binding, entry.name.text(), entry.text.text(), location);
    }
  };
  // An argument given in several places is bound from each in turn: headers first, then path, then
  // query.
  bindAll(headerArguments, ArgumentLocation::Header);
  bindAll(captures, ArgumentLocation::Path);
  bindAll(query, ArgumentLocation::Query);
}

void HandleRequest(HostRouteResponse& response, const HostRouteRequest& request, RequestContext& context) {
  const BindingFunction& function = *context.function;
  const RouteBinding* binding = context.binding;
  RouteResult result;
  ArgumentValues values;

  {
    // Absent headers and query build nothing.
    TextMap headerArguments;
    if (request.headers != nullptr && request.headerCount > 0) {
      CollectHeaderArguments(headerArguments, request, function, binding);
    }
    TextMap query;
    const size_t mark = context.path.find('?');
    if (mark != std::string_view::npos) query = ParseQuery(context.path.substr(mark + 1));
    BindArguments(result, values, function, binding, query, context.captures, headerArguments);
  }

  // Unnamed core arguments are placed after the path captures, hence captures.size().
  if (result.Succeeded()) ConvertHostArguments(result, values, function, request, context.captures.size());

  if (request.body != nullptr && binding != nullptr) {
    // Only the first body-located argument receives the body; it is decoded once, even after an
    // earlier error, and the loop ends.
    for (size_t i = 0; i < binding->locations.size() && i < values.size(); ++i) {
      if (binding->locations[i] != ArgumentLocation::Body) continue;
      BindingResult decoded = DecodeBody(request.contentType, request.body, request.bodyLength);
      if (decoded.Succeeded()) {
        values[i].TakeFrom(decoded);
      } else {
        result.SetError(decoded.Error());
      }
      break;
    }
  }

  RouteHandler* handler = binding != nullptr ? binding->handler.get() : nullptr;
  // Released when the call ends, after the response is written.
  PreparedArguments pack;
  // The pack is built from values before they may be moved into a RemotingRequest below.
  if (handler != nullptr && result.Succeeded()) pack.Prepare(*handler, result, values, request.requestId);
  if (handler != nullptr && result.Succeeded()) {
    // Handlers whose request type is RemotingRequest get the full request with the argument values
    // moved in; other handlers get null.
    if (handler->RequestTypeId() != StaticType::HashCode<RemotingRequest>()) {
      handler->Invoke(result, nullptr, pack.pack(), request.requestId);
    } else {
      RemotingRequest remoting;
      remoting.requestId = request.requestId;
      remoting.registry = function.registry;
      // Stamped just before the handler runs, in 100 ns ticks of the system clock.
      remoting.receivedAt = static_cast<int64_t>(Platform::SystemTimeTicks100ns());
      remoting.method = context.method;
      remoting.customMethod = std::string(context.customMethod);
      remoting.path = std::string(context.path);
      remoting.arguments.reserve(values.size());
      for (BindingProperty& value : values) remoting.arguments.push_back(std::move(value));
      remoting.headers = HostHeaders(request);
      handler->Invoke(result, &remoting, pack.pack(), request.requestId);
    }
  }
  WriteResponse(response, result, function.registry);
}

void DispatchRequest(HostRouteResponse& response, const HostRouteRequest& request, const RouteMatcher* matchers,
                     size_t count) {
  // A record that still holds an earlier answer of ours is released first;
  // anything else the core hands in is only zeroed, never freed.
  if (response.release == ReleaseRouteResponse) {
    ReleaseRouteResponse(&response);
  } else {
    std::memset(&response, 0, sizeof(response));
  }
  // Set at once so every later exit leaves a record the core releases through this plugin's
  // function.
  response.release = ReleaseRouteResponse;

  RequestContext context;
  context.path = OrEmpty(request.path);
  context.method = HttpMethodFromCode(request.method);
  // The custom name is taken only for the custom method, and only when the core supplied one.
  if (request.method == static_cast<int32_t>(HttpMethod::Custom) && request.methodName != nullptr) {
    context.customMethod = request.methodName;
  }
  if (!MatchRoutes(context, matchers, count, false)) {
    RouteResult result;
    result.SetError("Invalid function");
    result.status = 404;
    WriteResponse(response, result, nullptr);
    return;
  }
  HandleRequest(response, request, context);
}

void DispatchRoute(HostRouteResponse& response, const HostRouteRequest& request, const RouteBinding& binding) {
  // Builds a one-entry table from the binding's own matcher.
  const RouteMatcher matcher = MakeRouteMatcher(binding);
  DispatchRequest(response, request, &matcher, 1);
}

}  // namespace Zarn
