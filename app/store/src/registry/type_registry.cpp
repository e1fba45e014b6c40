/*
 * Keeps registered type adapters in a vector in registration order, with _byTypeId mapping each
 * type id to that adapter's index, or -1 when the id has none. Lookup by id goes through that
 * index; lookup by value scans the vector.
 */
#include "registry/type_registry.h"

#include <stdexcept>
#include <string>

#include "binary/box_format.h"
#include "registry/type_adapter.h"

namespace nestra {

// -1 marks an id with no adapter, which both registerAdapter and findAdapterForTypeId test for.
TypeRegistryImpl::TypeRegistryImpl() { _byTypeId.fill(-1); }

void TypeRegistryImpl::registerAdapter(std::shared_ptr<const TypeAdapter> adapter) {
    if (!adapter) throw std::invalid_argument("Cannot register a null adapter.");
    const uint8_t id = adapter->typeId();
    if (id < format::kFirstAdapterTypeId)
        throw std::invalid_argument("Type id " + std::to_string(id) +
                                    " is reserved for the built-in value kinds.");
    ResolvedAdapter resolved{std::move(adapter), id};
    // A second adapter for the same id replaces the first in place, so it keeps the first one's
    // position in findAdapterForValue's scan order.
    if (_byTypeId[id] >= 0) {
        _adapters[static_cast<size_t>(_byTypeId[id])] = std::move(resolved);
        return;
    }
    _byTypeId[id] = static_cast<int16_t>(_adapters.size());
    _adapters.push_back(std::move(resolved));
}

const ResolvedAdapter* TypeRegistryImpl::findAdapterForValue(const Value& value) const {
    const ResolvedAdapter* including = nullptr;
    // An exact match returns at once; otherwise the first adapter in registration order that
    // includes the value wins, or null when none does.
    for (const auto& resolved : _adapters) {
        if (resolved.adapter->matchesExactly(value)) return &resolved;
        if (!including && resolved.adapter->includes(value)) including = &resolved;
    }
    return including;
}

const ResolvedAdapter* TypeRegistryImpl::findAdapterForTypeId(uint32_t typeId) const {
    // Ids beyond the table's size give null, as do ids that have no adapter.
    if (typeId >= _byTypeId.size() || _byTypeId[typeId] < 0) return nullptr;
    return &_adapters[static_cast<size_t>(_byTypeId[typeId])];
}

}  // namespace nestra
