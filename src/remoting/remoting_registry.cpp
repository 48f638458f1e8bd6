/*
 * Keeps the registry's routes. Each routed function maps to one owned RouteBinding, which is
 * created once under routeLock_ and filled by FinishRoute only that first time; the returned
 * FunctionBuilder then records argument locations, names and types, unless the route already
 * existed. PublishRoutes flattens every binding into member arrays, links them with next pointers
 * and copies each function's host record into the front of its route record. The core reaches back
 * through the HostRouteEntry given as routeUserData. Those arrays are reassigned on each publish,
 * so pointers into them from an earlier block may not outlive the next call.
 */
#include "remoting/remoting_registry.h"

#include <cstring>

namespace Zarn {

FunctionBuilder& FunctionBuilder::Argument(ArgumentLocation location, std::string name, std::string description,
                                           TypeRef declaredType) {
  // The index advances even when the call is ignored, so later arguments keep their positions.
  const size_t index = nextIndex_++;
  // A route that already existed keeps its first description; registering it again changes
  // nothing.
  if (existed_ || binding_ == nullptr || function_ == nullptr) return *this;
  // Slots added here default to Any: declaring index 3 on an empty binding gives four locations,
  // the first three Any.
  if (binding_->locations.size() <= index) binding_->locations.resize(index + 1, ArgumentLocation::Any);
  binding_->locations[index] = location;
  if (function_->arguments.size() <= index) function_->arguments.resize(index + 1);
  BindingArgument& argument = function_->arguments[index];
  argument.nameHash = Fnv1a(name);
  argument.name = std::move(name);
  argument.description = std::move(description);
  // A None kind leaves whatever type the argument already had.
  if (declaredType.kind != BindingTypeKind::None) argument.declaredType = declaredType;
  return *this;
}

FunctionBuilder& FunctionBuilder::Optional() {
  // Marks the argument declared last; with none declared yet (nextIndex_ == 0), or past the stored
  // arguments, the call does nothing.
  if (existed_ || function_ == nullptr || nextIndex_ == 0 || nextIndex_ > function_->arguments.size()) {
    return *this;
  }
  function_->arguments[nextIndex_ - 1].optional = true;
  return *this;
}

RemotingRegistry::RemotingRegistry() { InitializeBuiltins(); }

RemotingRegistry::~RemotingRegistry() {
  // The entry is erased before the lock is dropped, so every pass shrinks routes_ and
  // RemoveFunction never runs under routeLock_.
  std::unique_lock<std::mutex> hold(routeLock_);
  while (!routes_.empty()) {
    auto entry = routes_.begin();
    const BindingFunction* function = entry->first;
    entry->second->handler.reset();
    entry->second.reset();
    routes_.erase(entry);
    hold.unlock();
    RemoveFunction(function);
    hold.lock();
  }
}

const RouteBinding* RemotingRegistry::FindRoute(const BindingFunction* function) const {
  std::lock_guard<std::mutex> hold(routeLock_);
  auto found = routes_.find(function);
  return found == routes_.end() ? nullptr : found->second.get();
}

// The binding is whole before it is listed: running out of memory part way
// leaves no entry behind.
std::pair<RouteBinding*, bool> RemotingRegistry::CreateRoute(const BindingFunction* function) {
  std::lock_guard<std::mutex> hold(routeLock_);
  auto found = routes_.find(function);
  // The flag tells the caller the route was already described, so FinishRoute leaves it alone.
  if (found != routes_.end()) return {found->second.get(), true};
  auto binding = std::make_unique<RouteBinding>();
  binding->function = function;
  // One Any location per argument the function has at creation.
  binding->locations.assign(function->arguments.size(), ArgumentLocation::Any);
  RouteBinding* const made = binding.get();
  routes_.emplace(function, std::move(binding));
  return {made, false};
}

// Copies only pointers, so callers can iterate without holding the lock; routes_ still owns the
// bindings.
std::map<const BindingFunction*, const RouteBinding*> RemotingRegistry::RouteSnapshot() const {
  std::lock_guard<std::mutex> hold(routeLock_);
  std::map<const BindingFunction*, const RouteBinding*> snapshot;
  for (const auto& entry : routes_) snapshot.emplace(entry.first, entry.second.get());
  return snapshot;
}

FunctionBuilder RemotingRegistry::FinishRoute(BindingFunction* function, HttpMethod method,
                                              std::string_view pathTemplate, const std::vector<std::string>& tags,
                                              std::unique_ptr<RouteHandler> handler) {
  auto [binding, existed] = CreateRoute(function);
  if (!existed) {
    binding->handler = std::move(handler);
    if (binding->handler != nullptr) binding->handler->Attach(function);
    function->tags = tags;
    std::string path(pathTemplate);
    // Drops one trailing slash but keeps the root: "/items/" becomes "/items", while "/" stays.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    binding->path = std::move(path);
    binding->method = method;
    binding->customMethod.clear();
    // An empty path means the function's name serves as the template.
    binding->compiled = CompileTemplate(binding->path.empty() ? std::string_view(function->name)
                                                              : std::string_view(binding->path));
  }
  return FunctionBuilder(function, existed, binding);
}

HostApiDescriptionBlock RemotingRegistry::PublishRoutes() {
  // Routed functions by name.
  std::map<std::string_view, const RouteBinding*> byName;
  // Sorted by name, so the records come out in name order; if two functions share a name, only the
  // one with the lower pointer is kept.
  for (const auto& entry : RouteSnapshot()) byName.emplace(entry.first->name, entry.second);

  const HostApiDescriptionBlock description = descriptionBuilder_.BuildHostDescription(Functions(), Types(), Events());
  std::unordered_map<std::string_view, const HostFunctionRecord*> functionRecords;
  for (auto* record = static_cast<const HostFunctionRecord*>(description.functions); record != nullptr;
       record = record->next) {
    const char* name = record->name;  // a packed field: copied, never bound to a reference
    functionRecords.emplace(name, record);
  }

  // Sized first, so that the pointers into the arrays stay put.
  size_t locationCount = 0;
  size_t listCount = 0;
  size_t textCount = 0;
  for (const auto& entry : byName) {
    locationCount += entry.second->locations.size();
    listCount += entry.second->textLists.size();
    for (const auto& list : entry.second->textLists) textCount += list.size();
  }
  routeRecords_.assign(byName.size(), HostRouteRecord{});
  locationEntries_.assign(locationCount, HostRouteLocationEntry{});
  textListEntries_.assign(listCount, HostRouteTextListEntry{});
  textPointers_.assign(textCount, nullptr);

  size_t route = 0;
  size_t location = 0;
  size_t list = 0;
  size_t text = 0;
  for (const auto& [name, binding] : byName) {
    HostRouteRecord& record = routeRecords_[route];
    const size_t firstLocation = location;
    for (ArgumentLocation place : binding->locations) {
      const auto code = static_cast<int32_t>(place);
      // Codes outside 1 to 5 are published as 0.
      locationEntries_[location].location = code >= 1 && code <= 5 ? code : 0;
      // Links only within this route; the route's last entry keeps the null next it was assigned
      // with.
      if (location > firstLocation) locationEntries_[location - 1].next = &locationEntries_[location];
      ++location;
    }
    const size_t firstList = list;
    for (const auto& texts : binding->textLists) {
      HostRouteTextListEntry& entry = textListEntries_[list];
      // The text pointers point into the binding's own strings, so they hold only while its
      // textLists are unchanged.
      entry.texts = texts.empty() ? nullptr : &textPointers_[text];
      entry.textCount = static_cast<uint32_t>(texts.size());
      for (const std::string& item : texts) textPointers_[text++] = item.c_str();
      if (list > firstList) textListEntries_[list - 1].next = &entry;
      ++list;
    }

    auto function = functionRecords.find(name);
    if (function != functionRecords.end()) {
      // The route record starts with the function record, field for field
      // (the layouts are checked where the records are declared); its own
      // link replaces the copied one.
      std::memcpy(static_cast<void*>(&record), function->second, sizeof(HostFunctionRecord));
      record.next = nullptr;
    }
    record.locations = location > firstLocation ? &locationEntries_[firstLocation] : nullptr;
    record.path = binding->path.c_str();
    const auto method = static_cast<int32_t>(binding->method);
    // Methods outside 1 to 8 are published as 0.
    record.method = method >= 1 && method <= 8 ? method : 0;
    record.flag = binding->flag;
    record.textLists = list > firstList ? &textListEntries_[firstList] : nullptr;
    record.textListCount = static_cast<uint32_t>(list - firstList);
    record.customMethod = binding->customMethod.c_str();
    // The core hands the entry back with every request of this route.
    HostRouteEntry& entry = hostEntries_[std::string(name)];
    // Overwritten on every publish, so a republished route points at its current binding.
    entry = HostRouteEntry{this, binding};
    record.routeUserData = &entry;
    record.callback = RouteCallback;
    if (route > 0) routeRecords_[route - 1].next = &record;
    ++route;
  }

  // Keeps the rest of the description and replaces only the function list; a route with no
  // function record keeps zeroed function fields.
  HostApiDescriptionBlock block = description;
  block.functions = routeRecords_.empty() ? nullptr : routeRecords_.data();
  block.functionCount = static_cast<uint32_t>(routeRecords_.size());
  return block;
}

const HostRouteEntry* RemotingRegistry::FindHostEntry(std::string_view functionName) const {
  // Looks the name up through a temporary std::string copy of it.
  auto found = hostEntries_.find(std::string(functionName));
  return found == hostEntries_.end() ? nullptr : &found->second;
}

}  // namespace Zarn
