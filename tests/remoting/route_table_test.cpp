/*
 * Tests the route table: building a function name from a method and path template, turning a
 * template into a regular-expression pattern with typed placeholders, percent-decoding, and
 * matching request paths against route matchers. Helpers build a RouteBinding with a compiled
 * template, run MatchRoutes over a vector of matchers, and read the captures a match leaves in the
 * RequestContext as a name-to-text map. The matching tests check the outcome, the captures and the
 * chosen binding or function. One compares the matcher with std::regex in ECMAScript mode on
 * random paths, and others cover very long paths and templates with many placeholders.
 */
#include "remoting/route_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>
#include <regex>

#include "binding/binding_types.h"

namespace Zarn {
namespace {

// From the cases, separators such as "-", "_", ".", "/", "!" and "+" drop out and the character
// after each is upper-cased, and a placeholder {x} becomes "ByX". For example, PUT "/a_b.c/{x}"
// gives "Put" + "A" + "B" + "C" + "ByX".
TEST(FunctionName, FromMethodAndTemplate) {
  const struct {
    HttpMethod method;
    const char* path;
    const char* name;
  } cases[] = {
      {HttpMethod::Get, "/arx-vyk-toxicity/v1/accounts/{accountId}", "GetArxVykToxicityV1AccountsByAccountId"},
      {HttpMethod::Get, "/arx-vyk-toxicity/v1/summoners/{summonerId}", "GetArxVykToxicityV1SummonersBySummonerId"},
      {HttpMethod::Put, "/a_b.c/{x}", "PutABCByX"},
      {HttpMethod::Delete, "/v1/items/", "DeleteV1Items"},
      {HttpMethod::Options, "/x!y+z", "OptionsXYZ"},
      // Only the character after a separator changes case.
      {HttpMethod::Post, "/camelCase/ALL", "PostCamelCaseALL"},
      // No method name: the template alone.
      {HttpMethod::None, "/a/{b}", "AByB"},
      {HttpMethod::Custom, "/a", "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeFunctionName(c.method, c.path), c.name) << c.path;
}

// Placeholder kinds as the cases show them: 1 for a plain {name}, matched by "([^/]*)" so it stays
// inside one segment; 2 for {+name}, matched by "(.*)"; 3 for {#name}, which keeps the "#" before
// "(.*)". Regex metacharacters in literal text are escaped with a backslash.
TEST(TemplatePattern, EscapesAndPlaceholders) {
  const struct {
    const char* path;
    const char* pattern;
    // Pairs of kind and name, in template order.
    std::vector<std::pair<int32_t, std::string>> placeholders;
  } cases[] = {
      {"/arx-vyk-toxicity/v1/accounts/{accountId}", "/arx-vyk-toxicity/v1/accounts/([^/]*)", {{1, "accountId"}}},
      {"/files/{+rest}", "/files/(.*)", {{2, "rest"}}},
      {"/doc{#part}", "/doc#(.*)", {{3, "part"}}},
      {"/a.b/(c)[d]|e^$*?\\/{x}", "/a\\.b/\\(c\\)\\[d\\]\\|e\\^\\$\\*\\?\\\\/([^/]*)", {{1, "x"}}},
      {"/{a}/{b}", "/([^/]*)/([^/]*)", {{1, "a"}, {1, "b"}}},
      // "+" and "#" only count first; later they belong to the name.
      {"/{a+b}", "/([^/]*)", {{1, "a+b"}}},
      // A stray "}" adds a placeholder without a group.
      {"/x}", "/x", {{0, ""}}},
  };
  for (const auto& c : cases) {
    const TemplatePattern pattern = TemplateToPattern(c.path);
    EXPECT_EQ(pattern.pattern, c.pattern) << c.path;
    std::vector<std::pair<int32_t, std::string>> placeholders;
    // Flattening to (kind, name) pairs lets the whole list be compared with one EXPECT_EQ.
    for (const auto& p : pattern.placeholders) placeholders.emplace_back(p.kind, p.name);
    EXPECT_EQ(placeholders, c.placeholders) << c.path;
  }
}

// "+" decodes to a space and "%" plus two hex digits to that byte. A "%" with fewer than two
// characters after it is dropped and the rest kept, so "100%4" gives "1004". "%00" yields a real
// zero byte, so that expected string is built with an explicit length of two.
TEST(PercentDecode, Table) {
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"caf%C3%A9+x", "caf\xC3\xA9 x"},
      {"100%", "100"},
      {"100%4", "1004"},
      {"%41%62", "Ab"},
      {"%zz", "\x10"},  // each non-hex digit reads as 16, which wraps to this byte
      {"%00a", std::string("\0a", 2)},
      {"a+b+", "a b "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentDecode(c.in), c.out) << c.in;
}

// MatchRoutes over a list of matchers, as the dispatcher hands it an array.
bool Match(RequestContext& context, const std::vector<RouteMatcher>& matchers, bool ignoreMethod) {
  // ignoreMethod lets a match succeed whatever the request method, as MethodRules shows.
  return MatchRoutes(context, matchers.data(), matchers.size(), ignoreMethod);
}

// The context's captures, name -> text, for comparison.
std::map<std::string, std::string> Captures(const RequestContext& context) {
  std::map<std::string, std::string> captures;
  // A std::map makes comparisons independent of capture order; emplace keeps the first entry if a
  // name repeats.
  for (const TextMap::Entry& entry : context.captures) {
    captures.emplace(entry.name.text(), entry.text.text());
  }
  return captures;
}

std::unique_ptr<RouteBinding> MakeBinding(const std::string& path, BindingFunction& function,
                                          HttpMethod method = HttpMethod::Get) {
  auto binding = std::make_unique<RouteBinding>();
  binding->function = &function;
  binding->path = path;
  binding->method = method;
  // A binding with an empty path compiles its function's name as the template instead.
  binding->compiled = CompileTemplate(path.empty() ? std::string_view(function.name) : std::string_view(path));
  return binding;
}

// Literal text matches case-sensitively, and a trailing "/" breaks a match. A plain placeholder
// may capture an empty segment but no "/", while {+b} spans slashes and stops at a newline.
// Captures come back percent-decoded. Only the text before the first "?" is matched, so "/a/x/y?z"
// fails for "/a/{b}". In "/{a}-{b}" on "/x-y-z", the first capture takes "x-y".
TEST(RouteMatching, PathsAgainstTemplates) {
  const struct {
    const char* path_template;
    const char* path;
    bool matches;
    std::map<std::string, std::string> captures;
  } cases[] = {
      {"/a/b", "/a/b", true, {}},
      {"/a/b", "/a/B", false, {}},
      {"/a/b", "/a/b/", false, {}},
      {"/a/{b}", "/a/x", true, {{"b", "x"}}},
      {"/a/{b}", "/a/", true, {{"b", ""}}},
      {"/a/{b}", "/a/x/y", false, {}},
      {"/a/{+b}", "/a/x/y", true, {{"b", "x/y"}}},
      {"/a/{b}", "/a/caf%C3%A9+x", true, {{"b", "caf\xC3\xA9 x"}}},
      {"/a/{b}", "/a/100%", true, {{"b", "100"}}},
      {"/a.b/{x}", "/a.b/1", true, {{"x", "1"}}},
      {"/a.b/{x}", "/aXb/1", false, {}},
      {"/{a}-{b}", "/x-y-z", true, {{"a", "x-y"}, {"b", "z"}}},
      {"/doc{#part}", "/doc#intro", true, {{"part", "intro"}}},
      {"/f/{+rest}", "/f/line\nbreak", false, {}},
      // The query string is the dispatcher's: templates meet the path before the first "?".
      {"/a/{b}", "/a/x?y=1", true, {{"b", "x"}}},
      {"/a/{b}", "/a/?y=1", true, {{"b", ""}}},
      {"/a/{+b}", "/a/x/y?z=/w", true, {{"b", "x/y"}}},
      {"/a/b", "/a/b?x=1", true, {}},
      {"/a/b", "/a/b/?x=1", false, {}},
      {"/a/{b}", "/a/x/y?z", false, {}},
  };
  for (const auto& c : cases) {
    BindingFunction function;
    function.name = "F";
    const auto binding = MakeBinding(c.path_template, function);
    RequestContext context;
    context.method = HttpMethod::Get;
    context.path = c.path;
    // With a single matcher, a successful match must record exactly that binding in the context.
    EXPECT_EQ(Match(context, {MakeRouteMatcher(*binding)}, false), c.matches) << c.path_template << " " << c.path;
    if (c.matches) {
      EXPECT_EQ(Captures(context), c.captures) << c.path_template << " " << c.path;
      EXPECT_EQ(context.binding, binding.get());
    }
  }
}

// A binding with a fixed method needs the same request method unless ignore is set.
// HttpMethod::None accepts any method. Custom compares the custom method name case-sensitively, so
// "purge" or an empty name fails against "PURGE".
TEST(RouteMatching, MethodRules) {
  BindingFunction function;
  function.name = "F";
  const auto get = MakeBinding("/a", function, HttpMethod::Get);
  const auto any = MakeBinding("/a", function, HttpMethod::None);
  const auto purge = MakeBinding("/a", function, HttpMethod::Custom);
  purge->customMethod = "PURGE";
  const struct {
    const RouteBinding* binding;
    HttpMethod method;
    const char* custom;
    bool ignore;
    bool matches;
  } cases[] = {
      {get.get(), HttpMethod::Get, "", false, true},     {get.get(), HttpMethod::Post, "", false, false},
      {get.get(), HttpMethod::Post, "", true, true},     {any.get(), HttpMethod::Delete, "", false, true},
      {purge.get(), HttpMethod::Custom, "PURGE", false, true},
      {purge.get(), HttpMethod::Custom, "purge", false, false},
      {purge.get(), HttpMethod::Custom, "", false, false},
  };
  for (const auto& c : cases) {
    RequestContext context;
    context.method = c.method;
    context.customMethod = c.custom;
    context.path = "/a";
    EXPECT_EQ(Match(context, {MakeRouteMatcher(*c.binding)}, c.ignore), c.matches);
  }
  // A matcher without a binding accepts every method.
  RouteMatcher bare = MakeRouteMatcher(*get);
  // With the binding cleared, no method is checked, but the pattern compiled from get still has to
  // match "/a".
  bare.binding = nullptr;
  RequestContext context;
  context.method = HttpMethod::Put;
  context.path = "/a";
  EXPECT_TRUE(Match(context, {bare}, false));
}

// "/{x}" and "/a{y}" both match "/ab"; the one with the shorter capture ("b" rather than "ab")
// wins. With the literal "/ab" listed first, it is chosen over "/a{y}".
TEST(RouteMatching, ShortestCapturesWinAndLiteralStops) {
  BindingFunction wide;
  wide.name = "Wide";
  BindingFunction narrow;
  narrow.name = "Narrow";
  BindingFunction literal;
  literal.name = "Literal";
  const auto a = MakeBinding("/{x}", wide);
  const auto b = MakeBinding("/a{y}", narrow);
  const auto c = MakeBinding("/ab", literal);
  RequestContext context;
  context.method = HttpMethod::Get;
  context.path = "/ab";
  ASSERT_TRUE(Match(context, {MakeRouteMatcher(*a), MakeRouteMatcher(*b)}, false));
  EXPECT_EQ(context.function, &narrow);
  EXPECT_EQ(Captures(context), (std::map<std::string, std::string>{{"y", "b"}}));

  RequestContext first;
  first.method = HttpMethod::Get;
  first.path = "/ab";
  ASSERT_TRUE(Match(first, {MakeRouteMatcher(*c), MakeRouteMatcher(*b)}, false));
  EXPECT_EQ(first.function, &literal);
}

// The matcher runs the template's pattern directly; it must capture exactly
// what an ECMAScript engine running the pattern text captures.
TEST(RouteMatching, AgreesWithRegularExpressions) {
  const char* templates[] = {"/a/{b}",     "/a/{+b}",   "/{a}/{b}",  "/{a}-{b}", "/{+a}/{b}", "/{+a}/{+b}",
                             "/x{#f}",     "/{a}.{b}",  "/{a}{b}",   "/{+a}x",   "{a}",       "/a.b/{c}"};
  const char alphabet[] = {'/', 'a', 'b', 'x', '-', '.', '#', '%', '4', '1', '\n'};
  // The fixed seed gives the same paths on every run, so a failure repeats.
  std::mt19937 random(12345);
  for (const char* path_template : templates) {
    BindingFunction function;
    function.name = "F";
    const auto binding = MakeBinding(path_template, function);
    const TemplatePattern pattern = TemplateToPattern(path_template);
    // The ECMAScript regex is the reference: the matcher must agree with it on both the outcome
    // and the groups.
    const std::regex expression(pattern.pattern, std::regex::ECMAScript | std::regex::optimize);
    for (int round = 0; round < 400; ++round) {
      std::string path;
      // Paths of 0 to 8 characters come from an alphabet with "%", hex digits, "#", "." and a
      // newline, to exercise decoding and the characters the patterns treat specially.
      const int length = static_cast<int>(random() % 9);
      for (int i = 0; i < length; ++i) path.push_back(alphabet[random() % sizeof(alphabet)]);
      RequestContext context;
      context.method = HttpMethod::Get;
      context.path = path;
      const bool matched = Match(context, {MakeRouteMatcher(*binding)}, false);
      std::smatch groups;
      const bool expected = std::regex_match(path, groups, expression);
      ASSERT_EQ(matched, expected) << path_template << " on '" << path << "'";
      if (!expected) continue;
      std::map<std::string, std::string> want;
      // Group i belongs to placeholder i-1, and the bound skips groups without a placeholder.
      // Expected captures are the decoded group text.
      for (size_t i = 1; i < groups.size() && i - 1 < pattern.placeholders.size(); ++i) {
        want[pattern.placeholders[i - 1].name] = PercentDecode(groups[i].str());
      }
      EXPECT_EQ(Captures(context), want) << path_template << " on '" << path << "'";
    }
  }
}

// The segment is 1 << 20 = 1048576 characters between "/a/" and "/end"; the match must succeed and
// capture the whole run.
TEST(RouteMatching, LongPathsNeedNoStack) {
  BindingFunction function;
  function.name = "F";
  const auto binding = MakeBinding("/a/{+rest}/end", function);
  RequestContext context;
  context.method = HttpMethod::Get;
  const std::string path = "/a/" + std::string(1 << 20, 'x') + "/end";
  context.path = path;
  ASSERT_TRUE(Match(context, {MakeRouteMatcher(*binding)}, false));
  ASSERT_NE(context.captures.Find("rest"), nullptr);
  EXPECT_EQ(context.captures.Find("rest")->text().size(), size_t{1} << 20);
}

// Templates past the captures and groups kept inline (four and eight) match
// and capture exactly as short ones; so does a binding made by hand without
// a compiled template, whose matcher compiles its own: the captured names
// outlive that matcher.
TEST(RouteMatching, ManyPlaceholdersAndUncompiledBindings) {
  BindingFunction function;
  function.name = "F";
  std::string path_template;
  std::string path;
  std::map<std::string, std::string> want;
  // Ten placeholders, j down to a, exceed both inline limits. Each segment is a digit plus "%2B";
  // for example, name 'c' gives "/2%2B", which decodes to "2+".
  for (char name = 'j'; name >= 'a'; --name) {  // names in descending order: each one lands first
    path_template += std::string("/{") + name + "}";
    path += std::string("/") + static_cast<char>(name - 'a' + '0') + "%2B";
    want[std::string(1, name)] = std::string(1, static_cast<char>(name - 'a' + '0')) + "+";
  }
  const auto compiled = MakeBinding(path_template, function);
  auto uncompiled = MakeBinding(path_template, function);
  // Without a compiled template the matcher compiles its own. The matcher is a temporary inside
  // the Match call, so Captures then reads names that must outlive it.
  uncompiled->compiled = nullptr;
  for (const RouteBinding* binding : {compiled.get(), uncompiled.get()}) {
    RequestContext context;
    context.method = HttpMethod::Get;
    context.path = path;
    ASSERT_TRUE(Match(context, {MakeRouteMatcher(*binding)}, false));
    EXPECT_EQ(Captures(context), want);
    // Ten entries confirm that no capture was dropped or duplicated.
    EXPECT_EQ(context.captures.size(), 10u);
  }
}

}  // namespace
}  // namespace Zarn
