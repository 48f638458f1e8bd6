// Path templates and request paths: TemplateToPattern, the compiled
// matcher, MakeFunctionName and PercentDecode on any template and path. The
// matcher must take and capture exactly what the template's regular
// expression does under the standard ECMAScript engine, on the path before
// its first "?" (compared on short inputs, where that engine's recursion is
// safe).
#include <map>
#include <regex>
#include <string>

#include "fuzz_common.h"
#include "remoting/route_table.h"

using namespace Zarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4 * 1024) return 0;
  Fuzz::Input input(data, size);
  const std::string pathTemplate = input.Text('\n');
  const std::string path = input.Rest();
  if (pathTemplate.size() > 64) return 0;

  const TemplatePattern pattern = TemplateToPattern(pathTemplate);
  const std::shared_ptr<const CompiledTemplate> compiled = CompileTemplate(pathTemplate);
  const bool hasPlaceholder = pathTemplate.find('{') != std::string::npos;
  QMX_FUZZ_CHECK((compiled != nullptr) == hasPlaceholder);
  if (compiled != nullptr) {
    QMX_FUZZ_CHECK(compiled->placeholders.size() == pattern.placeholders.size());
    for (size_t i = 0; i < pattern.placeholders.size(); ++i) {
      QMX_FUZZ_CHECK(compiled->placeholders[i].kind == pattern.placeholders[i].kind);
      QMX_FUZZ_CHECK(compiled->placeholders[i].name == pattern.placeholders[i].name);
    }
  }
  const std::string name = MakeFunctionName(HttpMethod::Get, pathTemplate);
  QMX_FUZZ_CHECK(name.find_first_of("!+-./_{}") == std::string::npos);

  const std::string decoded = PercentDecode(path);
  QMX_FUZZ_CHECK(decoded.size() <= path.size());
  if (path.find_first_of("%+") == std::string::npos) QMX_FUZZ_CHECK(decoded == path);
  // A request text decodes as PercentDecode does, viewing the path when it can.
  QMX_FUZZ_CHECK(RequestText::Decoded(path).text() == decoded);

  // Matching backtracks over every split of the path between adjacent
  // groups, exponentially in their number (so does the ECMAScript engine
  // that checks it): templates are the plugin's own, with a group or two,
  // so the fuzzed ones are matched with at most three groups, on short paths.
  size_t groups = 0;
  for (const char c : pathTemplate) groups += c == '}';
  if (groups > 3 || path.size() > 256) return 0;

  RouteBinding binding;
  binding.path = pathTemplate;
  binding.compiled = compiled;
  const RouteMatcher matcher = MakeRouteMatcher(binding);
  RequestContext context;
  context.method = HttpMethod::Get;
  context.path = path;
  const bool matched = MatchRoutes(context, &matcher, 1, false);
  QMX_FUZZ_CHECK(!matched || context.binding == &binding);
  if (!matched) QMX_FUZZ_CHECK(context.captures.empty());

  // The template meets the path before its first "?": the query is the
  // dispatcher's.
  const std::string routePath = path.substr(0, path.find('?'));
  if (compiled == nullptr) {
    // A template without "{" is a literal path: byte-for-byte equality.
    QMX_FUZZ_CHECK(matched == (routePath == pathTemplate));
    return 0;
  }
  if (routePath.size() > 64) return 0;
  std::regex expression;
  try {
    expression.assign(pattern.pattern, std::regex::ECMAScript);
  } catch (const std::regex_error& error) {
    std::fprintf(stderr, "pattern \"%s\" is not a valid expression: %s\n", pattern.pattern.c_str(), error.what());
    std::abort();
  }
  std::smatch match;
  const bool expected = std::regex_match(routePath, match, expression);
  QMX_FUZZ_CHECK(matched == expected);
  if (!matched) return 0;
  std::map<std::string, std::string> captures;
  for (size_t i = 0; i < pattern.placeholders.size() && i + 1 < match.size(); ++i) {
    captures[pattern.placeholders[i].name] = PercentDecode(match[i + 1].str());
  }
  std::map<std::string, std::string> taken;
  for (const TextMap::Entry& entry : context.captures) taken.emplace(entry.name.text(), entry.text.text());
  QMX_FUZZ_CHECK(taken == captures);
  return 0;
}
