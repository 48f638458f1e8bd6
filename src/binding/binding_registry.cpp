// Registration, lookups, snapshots and removal.
#include "binding/binding_registry.h"

#include "binding/builtin_types.h"

namespace Zarn {

// Looks the kind code up by index in the table; code 0 and any code past the table's 20 entries
// give an empty string, so 12 gives "string" and 20 gives "".
const char* BindingTypeKindName(uint32_t code) noexcept {
  static const char* const kNames[] = {"",       "bool",   "int8",   "uint8",  "int16", "uint16", "int32",
                                       "uint32", "int64",  "uint64", "float",  "double", "string", "object",
                                       "blob",   "vector", "enum",   "struct", "callback", "map"};
  return code < sizeof kNames / sizeof kNames[0] ? kNames[code] : "";
}

// ---- builders ------------------------------------------------------------------

TypeBuilder& TypeBuilder::AddField(std::string name, std::string description, uint32_t offset,
                                   const StaticTypeId* typeId, TypeRef type, TypeRef declaredType,
                                   uint32_t flags, std::unique_ptr<FieldAccessor> accessor, bool optional) {
  // A builder over a name that was registered already adds nothing, so the first registration's
  // fields stand.
  if (existed_) return *this;
  BindingField field;
  // The hash is taken before the name is moved into the field; the other order would hash an
  // emptied string.
  field.nameHash = Fnv1a(name);
  field.name = std::move(name);
  field.description = std::move(description);
  field.typeId = typeId;
  field.offset = offset;
  field.type = type;
  field.declaredType = declaredType;
  field.flags = flags;
  field.accessor = std::move(accessor);
  field.owner = type_;
  field.optional = optional;
  type_->fields.push_back(std::move(field));
  // Only the offset of the field added last is kept here.
  lastOffset_ = offset;
  return *this;
}

TypeBuilder& TypeBuilder::AddEnumerator(std::string name, int32_t value, std::string description) {
  if (existed_) return *this;
  // Indexing by name means a repeated enumerator name overwrites the earlier value and description
  // instead of adding a second entry; the key is copied before the name is moved.
  BindingEnumerator& enumerator = type_->enumerators[name];
  enumerator.value = value;
  enumerator.name = std::move(name);
  enumerator.description = std::move(description);
  enumerator.owner = type_;
  return *this;
}

TypeBuilder& TypeBuilder::SetDescription(std::string text) {
  if (!existed_) type_->description = std::move(text);
  return *this;
}

TypeBuilder& TypeBuilder::AddTag(std::string tag) {
  // Tags are kept in the order they were added, duplicates included.
  if (!existed_ && !tag.empty()) type_->tags.push_back(std::move(tag));
  return *this;
}

EventBuilder& EventBuilder::SetDescription(std::string text) {
  if (!existed_) event_->description = std::move(text);
  return *this;
}

EventBuilder& EventBuilder::AddTag(std::string tag) {
  if (!existed_ && !tag.empty()) event_->tags.push_back(std::move(tag));
  return *this;
}

// ---- registry --------------------------------------------------------------------

BindingRegistry::BindingRegistry() = default;

// Only a registry whose builtins were initialized clears its maps here, in the same order
// InitializeBuiltins uses.
BindingRegistry::~BindingRegistry() {
  if (initialized_) {
    ClearEvents();
    ClearTypes();
    ClearFunctions();
  }
}

TypeBuilder BindingRegistry::RegisterType(std::string name, uint32_t size, const StaticTypeId* typeId,
                                          bool isEnum) {
  {
    // The first lookup holds the lock only briefly; the new descriptor is then built without it,
    // and the lock is taken again to enter it.
    std::lock_guard<std::mutex> hold(lock_);
    auto found = types_.find(name);
    if (found != types_.end()) return TypeBuilder(this, found->second.get(), true);
  }
  auto type = std::make_unique<BindingType>();
  type->size = size;
  type->isEnum = isEnum;
  type->name = name;
  type->typeHash = typeId->hash;
  type->typeId = typeId;
  type->registry = this;
  BindingType* made = type.get();
  std::lock_guard<std::mutex> hold(lock_);
  // The map's key views made->name, which lives inside the owned descriptor and so stays valid as
  // long as the entry does.
  types_.emplace(made->name, std::move(type));
  // Types whose hash equals void's are kept out of the hash index, so FindTypeById never returns
  // them; a later type with an equal hash overwrites the earlier one.
  if (made->typeHash != StaticType::HashCode<void>()->hash) typesByHash_[made->typeHash] = made;
  return TypeBuilder(this, made, false);
}

EventBuilder BindingRegistry::RegisterEvent(std::string name, const BindingType* payload) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = events_.find(name);
  if (found != events_.end()) return EventBuilder(found->second.get(), true);
  auto event = std::make_unique<BindingEvent>();
  event->name = name;
  event->payload = payload;
  BindingEvent* made = event.get();
  events_.emplace(made->name, std::move(event));
  return EventBuilder(made, false);
}

BindingFunction* BindingRegistry::AddFunction(std::string name, std::vector<BindingArgument> arguments,
                                              bool unlisted) {
  // The descriptor is built before the lock is taken, so the lock covers only the map update.
  auto function = std::make_unique<BindingFunction>();
  function->name = name;
  function->arguments = std::move(arguments);
  function->registry = this;
  BindingFunction* made = function.get();
  std::lock_guard<std::mutex> hold(lock_);
  // A second function under a listed name is still owned (in unlistedFunctions_) and its pointer
  // stays valid, but FindFunction keeps returning the first; the version counts only entries made
  // in functions_.
  if (unlisted || functions_.count(name) != 0) {
    unlistedFunctions_.push_back(std::move(function));
  } else {
    functions_.emplace(made->name, std::move(function));
    ++functionsVersion_;
  }
  return made;
}

const BindingType* BindingRegistry::FindType(std::string_view name) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = types_.find(name);
  return found == types_.end() ? nullptr : found->second.get();
}

const BindingType* BindingRegistry::FindTypeById(const StaticTypeId* typeId) const {
  if (typeId == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(lock_);
  auto found = typesByHash_.find(typeId->hash);
  return found == typesByHash_.end() ? nullptr : found->second;
}

const BindingEvent* BindingRegistry::FindEvent(std::string_view name) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = events_.find(name);
  return found == events_.end() ? nullptr : found->second.get();
}

const BindingFunction* BindingRegistry::FindFunction(std::string_view name) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = functions_.find(name);
  return found == functions_.end() ? nullptr : found->second.get();
}

// Each snapshot copies pointers under the lock; its keys view the descriptors' names, so it is
// usable only while those descriptors stay registered.
BindingRegistry::FunctionMap BindingRegistry::Functions() const {
  std::lock_guard<std::mutex> hold(lock_);
  FunctionMap snapshot;
  for (const auto& entry : functions_) snapshot.emplace(entry.first, entry.second.get());
  return snapshot;
}

BindingRegistry::TypeMap BindingRegistry::Types() const {
  std::lock_guard<std::mutex> hold(lock_);
  TypeMap snapshot;
  for (const auto& entry : types_) snapshot.emplace(entry.first, entry.second.get());
  return snapshot;
}

BindingRegistry::EventMap BindingRegistry::Events() const {
  std::lock_guard<std::mutex> hold(lock_);
  EventMap snapshot;
  for (const auto& entry : events_) snapshot.emplace(entry.first, entry.second.get());
  return snapshot;
}

uint32_t BindingRegistry::functionsVersion() const {
  std::lock_guard<std::mutex> hold(lock_);
  return functionsVersion_;
}

// Null is ignored.
void BindingRegistry::RemoveFunction(const BindingFunction* function) {
  if (function == nullptr) return;
  std::unique_ptr<BindingFunction> removed;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = functions_.find(function->name);
    // The pointer must match, so an unlisted function, or another descriptor that shares the name,
    // is left alone.
    if (found == functions_.end() || found->second.get() != function) return;
    removed = UnlistFunction(found);
  }
  // The handler is released outside the lock; the descriptor follows when removed leaves scope.
  removed->handler.reset();  // the handler goes before its descriptor
}

std::unique_ptr<BindingFunction> BindingRegistry::UnlistFunction(
    NameMap<std::unique_ptr<BindingFunction>>::iterator position) {
  // Each removal counts as one change to the functions version.
  std::unique_ptr<BindingFunction> removed = std::move(position->second);
  functions_.erase(position);
  ++functionsVersion_;
  return removed;
}

void BindingRegistry::ClearEvents() { events_.clear(); }

void BindingRegistry::ClearTypes() {
  // Every field's accessor is released before the types themselves go.
  for (auto& entry : types_) {
    for (BindingField& field : entry.second->fields) field.accessor.reset();
  }
  // The hash index holds plain pointers into types_, so it is emptied first and never holds freed
  // ones.
  typesByHash_.clear();
  types_.clear();
}

// One function at a time, as RemoveFunction does it: each handler goes
// outside the lock and before its descriptor. Nothing is allocated, so the
// destructor, which runs this, cannot fail even on an exhausted heap.
void BindingRegistry::ClearFunctions() {
  // Each pass takes one function under the lock; the break inside the guarded block leaves the
  // loop with the guard releasing the lock.
  for (;;) {
    std::unique_ptr<BindingFunction> removed;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (functions_.empty()) break;
      removed = UnlistFunction(functions_.begin());
    }
    if (removed != nullptr) removed->handler.reset();
  }
  std::lock_guard<std::mutex> hold(lock_);
  // Unlisted functions are freed last, in one step under the lock.
  unlistedFunctions_.clear();
}

void BindingRegistry::InitializeBuiltins() {
  // A second call empties events, types and functions before the builtins are registered again.
  if (initialized_) {
    ClearEvents();
    ClearTypes();
    ClearFunctions();
  }
  RegisterBuiltinTypes(*this);
  initialized_ = true;
}

// An unregistered type id gives null. The returned text is the enumerator's stored name, valid as
// long as the type is.
const char* BindingRegistry::EnumeratorName(const StaticTypeId* typeId, int32_t value) const {
  const BindingType* type = FindTypeById(typeId);
  if (type == nullptr) return nullptr;
  for (const auto& entry : type->enumerators) {
    if (entry.second.value == value) return entry.second.name.c_str();
  }
  return nullptr;
}

// A linear scan over every enumerator; a value that several names share still counts once.
bool BindingRegistry::HasEnumerator(const BindingType& type, int32_t value) {
  for (const auto& entry : type.enumerators) {
    if (entry.second.value == value) return true;
  }
  return false;
}

const BindingEnumerator* BindingRegistry::FindEnumerator(const BindingType& type, std::string_view name) {
  // The lookup builds a std::string from the view, one copy per call.
  auto found = type.enumerators.find(std::string(name));
  return found == type.enumerators.end() ? nullptr : &found->second;
}

}  // namespace Zarn
