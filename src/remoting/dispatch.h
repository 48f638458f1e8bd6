// One request of a published route: match the path, collect the arguments
// from headers, path, query, the core's argument list and the body, call the
// handler and write its answer into the core's response record.
#pragma once

#include <cstddef>
#include <string_view>

#include "remoting/host_routes.h"
#include "remoting/route_handler.h"
#include "remoting/route_table.h"
#include "util/small_vector.h"

namespace Zarn {

// Deepest index a nested argument key may name ("items.65535"); a larger
// one is refused as out of range, so a query cannot make the dispatcher
// allocate without bound.
constexpr unsigned long kMaxArgumentIndex = 65535;

// The argument values of one call, one per function argument; the first
// four lie inside the list itself.
using ArgumentValues = SmallVector<BindingProperty, 4>;

// Finds an argument by name: the index of the first function argument so
// named. It reads the function's own list and holds nothing of its own.
class ArgumentIndex {
 public:
  explicit ArgumentIndex(const BindingFunction& function) noexcept : function_(function) {}
  // The index, or the argument count when no argument has that name.
  size_t Find(std::string_view name) const noexcept;

 private:
  const BindingFunction& function_;
};

// The route callback's work for the route binding.
void DispatchRoute(HostRouteResponse& response, const HostRouteRequest& request, const RouteBinding& binding);

// Clears response, matches the request against the count matchers at
// matchers and answers 404 "Invalid function" or handles it.
void DispatchRequest(HostRouteResponse& response, const HostRouteRequest& request, const RouteMatcher* matchers,
                     size_t count);

// context views request's texts: both live for the call.
void HandleRequest(HostRouteResponse& response, const HostRouteRequest& request, RequestContext& context);

// The query text after the first "?": pieces split at "&" (empty ones
// kept), each "name=value" or "name", both percent-decoded; a later name
// replaces an earlier one. Texts that need no decoding view query.
TextMap ParseQuery(std::string_view query);

void BindArguments(RouteResult& result, ArgumentValues& values, const BindingFunction& function,
                   const RouteBinding* binding, const TextMap& query, const TextMap& captures,
                   const TextMap& headerArguments);

void BindKey(RouteResult& result, ArgumentValues& values, const ArgumentIndex& indexes,
             const BindingFunction& function, const RouteBinding* binding, std::string_view key,
             std::string_view text, ArgumentLocation location);

void BindNested(RouteResult& result, BindingProperty& target, const BindingFunction& function, std::string_view key,
                std::string_view text);

void BindValueText(RouteResult& result, BindingProperty& target, const BindingFunction& function,
                   const BindingArgument& argument, std::string_view text);

}  // namespace Zarn
