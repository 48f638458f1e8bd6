// Routes: the method, path template and argument places of a REST resource,
// the function names derived from them, templates turned into regular
// expressions, and the matching of a request path against a route.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_method.h"
#include "util/small_vector.h"

namespace Zarn {

struct BindingFunction;
class RouteHandler;

// Where an argument's value may come from. 1 to 5 travel to the core as
// they are.
enum class ArgumentLocation : int32_t {
  Any = 0,
  Query = 1,
  Path = 2,
  Header = 4,
  Body = 5,
};

// The route of one function; created by AddRoute and not changed once the
// routes are published, so requests read it without a lock.
struct RouteBinding {
  RouteBinding();
  RouteBinding(const RouteBinding&) = delete;
  RouteBinding& operator=(const RouteBinding&) = delete;
  ~RouteBinding();

  const BindingFunction* function = nullptr;
  std::unique_ptr<RouteHandler> handler;
  // The template without a trailing "/"; empty: the function's name serves.
  std::string path;
  HttpMethod method = HttpMethod::None;  // None: any method
  std::string customMethod;              // the method's name when method is Custom
  uint8_t flag = 0;                      // passed to the core; always 0 here
  std::vector<std::vector<std::string>> textLists;  // passed to the core; always empty here
  std::vector<ArgumentLocation> locations;          // one per function argument
  // The template compiled once by AddRoute (null for a literal template or
  // before), shared by every request.
  std::shared_ptr<const struct CompiledTemplate> compiled;
};

struct PathPlaceholder {
  enum Kind : int32_t {
    kStray = 0,    // from a "}" outside a placeholder
    kSegment = 1,  // {name}: one path segment
    kRest = 2,     // {+name}: the rest of the path
    kFragment = 3, // {#name}: a fragment
  };
  int32_t kind = kStray;
  std::string name;
};

// A template compiled for matching. The template's regular expression (see
// TemplateToPattern) is made of literal text, "([^/]*)", "(.*)" and
// "#(.*)"; the matcher runs that expression directly as a list of pieces,
// with the same full-match, greedy-first backtracking as an ECMAScript
// engine, so it captures exactly what the expression would. Unlike a
// general regular expression engine it needs no stack per character, so a
// path of any length is safe.
struct CompiledTemplate {
  struct Piece {
    enum Kind : uint8_t {
      kLiteral,  // text, byte for byte
      kSegment,  // ([^/]*)
      kRest,     // (.*): anything but a line end ("\n", "\r")
    };
    Kind kind;
    std::string text;  // literal text
  };
  std::vector<Piece> pieces;
  std::vector<PathPlaceholder> placeholders;  // names of the groups, in order
  size_t groupCount = 0;
};
std::shared_ptr<const CompiledTemplate> CompileTemplate(std::string_view pathTemplate);

// One route as a request sees it: views of its binding, valid while the
// binding lives. Building one copies nothing and touches no shared count:
// the compiled template is the binding's own, borrowed. Only a binding
// without one (made by hand, not by AddRoute) gets a template compiled for
// the matcher, which then owns it.
struct RouteMatcher {
  const BindingFunction* function = nullptr;
  const RouteBinding* binding = nullptr;
  std::string_view literalPath;                // the template when it holds no "{"; else empty
  const CompiledTemplate* compiled = nullptr;  // null for a literal template
  std::shared_ptr<const CompiledTemplate> owned;  // set only when compiled here
};

// Builds the matcher of a binding: its path, or the function's name when the
// path is empty, using the binding's compiled template when it has one.
RouteMatcher MakeRouteMatcher(const RouteBinding& binding);

// A text taken from a request: a view of the core's own bytes when it
// needed no decoding, else the decoded copy it owns. A view is valid during
// the route call only.
class RequestText {
 public:
  RequestText() noexcept = default;
  // Views text; no copy.
  static RequestText View(std::string_view text) noexcept {
    RequestText made;
    made.view_ = text;
    return made;
  }
  // PercentDecode of text: a view of text itself when it holds no "%" and
  // no "+" (decoding would not change it), else an owned decoded copy.
  static RequestText Decoded(std::string_view text);

  std::string_view text() const noexcept { return isOwned_ ? std::string_view(owned_) : view_; }

 private:
  std::string_view view_;
  std::string owned_;
  bool isOwned_ = false;
};

// A map from name to text as the dispatcher collects them from the path,
// the query and the headers: one entry per name, walked in ascending
// (unsigned byte) order of the names like a std::map, the first four kept
// inside the map itself.
class TextMap {
 public:
  struct Entry {
    RequestText name;
    RequestText text;
  };

  // Gives name the text; a name already present keeps its place and takes
  // the new text (the later value wins).
  void Set(RequestText name, RequestText text);
  // The text of name, or null when the map has no such name.
  const RequestText* Find(std::string_view name) const noexcept;

  size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  const Entry* begin() const noexcept { return entries_.begin(); }
  const Entry* end() const noexcept { return entries_.end(); }

 private:
  SmallVector<Entry, 4> entries_;
};

// The per-request state the matching fills. The texts it holds view the
// core's request record (path, method name) and the route's template
// (capture names): it lives within the route call.
struct RequestContext {
  HttpMethod method = HttpMethod::None;
  std::string_view customMethod;
  std::string_view path;  // the core's request path, whole
  const BindingFunction* function = nullptr;
  const RouteBinding* binding = nullptr;
  TextMap captures;  // placeholder name -> decoded text
  // The template the captures' names come from, when the taken matcher
  // compiled its own; null otherwise.
  std::shared_ptr<const CompiledTemplate> heldTemplate;
};

// "GET" and "/v1/accounts/{id}" give "GetV1AccountsById": the method's
// name and the template, the separators ! + - . / _ dropped and the next
// character upper-cased, "{" spelled "By", "}" dropped.
std::string MakeFunctionName(HttpMethod method, std::string_view pathTemplate);

struct TemplatePattern {
  std::string pattern;
  std::vector<PathPlaceholder> placeholders;
};
// "/a/{b}" gives "/a/([^/]*)", "{+b}" "(.*)", "{#b}" "#(.*)"; regular
// expression characters outside placeholders are escaped.
TemplatePattern TemplateToPattern(std::string_view pathTemplate);

// "+" becomes a space and "%XY" the byte 0xXY; a "%" without two characters
// after it is dropped.
std::string PercentDecode(std::string_view text);

// Matches context.path, up to its first "?" (the query string is the
// dispatcher's), against the count matchers at matchers, in order; see the
// matching rules in the source. True when a route was taken; it fills the
// context's function, binding and captures.
bool MatchRoutes(RequestContext& context, const RouteMatcher* matchers, size_t count, bool ignoreMethod);

}  // namespace Zarn
