// The registry of type adapters, in registration order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "object/value.h"

namespace nestra {

class TypeAdapter;

struct ResolvedAdapter {
    std::shared_ptr<const TypeAdapter> adapter;
    uint8_t typeId = 0;
};

class TypeRegistryImpl {
public:
    TypeRegistryImpl();
    virtual ~TypeRegistryImpl() = default;
    TypeRegistryImpl(const TypeRegistryImpl&) = delete;
    TypeRegistryImpl& operator=(const TypeRegistryImpl&) = delete;

    // Stores the adapter under its type id, replacing an earlier adapter of that id in its place
    // in the order. std::invalid_argument for a null adapter or a type id below 13 (those ids
    // belong to the format's own kinds and are never looked up in the registry).
    void registerAdapter(std::shared_ptr<const TypeAdapter> adapter);

    // The first adapter, in registration order, whose value kind is exactly the value's kind;
    // failing that, the first whose value kind includes the value; failing that, nullptr.
    const ResolvedAdapter* findAdapterForValue(const Value& value) const;
    // The adapter registered under the id, or nullptr.
    const ResolvedAdapter* findAdapterForTypeId(uint32_t typeId) const;

private:
    std::vector<ResolvedAdapter> _adapters;   // registration order
    std::array<int16_t, 256> _byTypeId;       // index into _adapters, -1 when none
};

}  // namespace nestra
