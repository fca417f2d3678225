#pragma once
// A view's rows kept once for every order asked of them: the rows (what the trace or database
// query gives, in no asked order) are kept under a key without the order, and each order
// asked is kept beside them as the row indices in that order. A new order sorts what is kept
// instead of reading the file again; a page or a repeat cuts the kept indices.
//
//   KeptOrders<Rows> kept(4, RowsBytes);
//   auto ordered = kept.GetOrBuild(generation, rowsKey, orderKey, keep,
//                                  [&] { return ReadRows(); },                  // optional<Rows>
//                                  [&](const Rows& rows) { return Sort(rows); });  // vector<uint32_t>
//   ordered->base->rows[ordered->order[i]]   // row i of the page order
//
// Both lists follow KeptResults' rules: the import generation is part of every key, results of
// an input still being written are answered but not kept, and nothing is kept while physical
// memory is short. An order holds its rows, so it stays right when the rows' own entry has
// gone; its size is counted with the rows it holds.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/KeptRows.h"

namespace Vorn::Module {

// Rows in one asked order: indices into the rows `base` holds.
template <typename Base>
struct OrderedRows {
    std::shared_ptr<const Base> base;
    std::vector<uint32_t> order;
};

template <typename Base>
class KeptOrders {
public:
    using Ordered = OrderedRows<Base>;
    using BaseBuilder = std::function<std::optional<Base>()>;
    using OrderBuilder = std::function<std::optional<std::vector<uint32_t>>(const Base&)>;

    KeptOrders(uint64_t capacity, std::function<uint64_t(const Base&)> baseBytes)
        : bases(capacity, baseBytes),
          orders(capacity, [baseBytes](const Ordered& ordered) {
              return ordered.order.capacity() * sizeof(uint32_t) + (ordered.base ? baseBytes(*ordered.base) : 0);
          })
    {
    }

    // The rows of `baseKey`, kept or `buildBase()`'s; null when the build failed.
    std::shared_ptr<const Base> GetOrBuildBase(uint64_t generation, const std::string& baseKey, bool keep,
                                               const BaseBuilder& buildBase)
    {
        return bases.GetOrBuild(generation, baseKey, keep, buildBase);
    }

    // The rows of `baseKey` in the order `orderKey` names, kept or sorted by `buildOrder` over
    // the (kept or built) rows; null when either build failed.
    std::shared_ptr<const Ordered> GetOrBuild(uint64_t generation, const std::string& baseKey,
                                              const std::string& orderKey, bool keep, const BaseBuilder& buildBase,
                                              const OrderBuilder& buildOrder)
    {
        return orders.GetOrBuild(generation, OrderKey(baseKey, orderKey), keep, [&]() -> std::optional<Ordered> {
            auto base = GetOrBuildBase(generation, baseKey, keep, buildBase);
            if (!base) {
                return std::nullopt;
            }
            auto order = buildOrder(*base);
            if (!order) {
                return std::nullopt;
            }
            return Ordered{std::move(base), std::move(*order)};
        });
    }

    // The kept rows of `baseKey`, used again; null when none are kept (nothing is built).
    std::shared_ptr<const Base> FindBase(uint64_t generation, const std::string& baseKey)
    {
        return bases.Find(generation, baseKey);
    }

    // The rows of `baseKey` in the order `orderKey` names where those rows are kept: the kept
    // order, or one `buildOrder` sorts of the kept rows; null where they are not kept (nothing
    // is read) or the order is not told.
    std::shared_ptr<const Ordered> OrderOfKept(uint64_t generation, const std::string& baseKey,
                                               const std::string& orderKey, const OrderBuilder& buildOrder)
    {
        if (!Holds(generation, baseKey, orderKey)) {
            return nullptr;
        }
        return GetOrBuild(generation, baseKey, orderKey, true, [] { return std::optional<Base>(); }, buildOrder);
    }

    // The rows of `baseKey` are kept, on their own or under the order `orderKey` (nothing is
    // built; what is found counts as used).
    bool Holds(uint64_t generation, const std::string& baseKey, const std::string& orderKey)
    {
        return (!orderKey.empty() && orders.Find(generation, OrderKey(baseKey, orderKey)) != nullptr) ||
               bases.Find(generation, baseKey) != nullptr;
    }

    // Forgets the rows of `baseKey` and every order of them.
    void Forget(const std::string& baseKey)
    {
        std::string prefix;
        AppendKeyField(prefix, baseKey);
        orders.ForgetIf([&prefix](const std::string& key) { return key.compare(0, prefix.size(), prefix) == 0; });
        bases.ForgetIf([&baseKey](const std::string& key) { return key == baseKey; });
    }

    void Clear()
    {
        orders.Clear();
        bases.Clear();
    }
    size_t BaseCount() { return bases.Size(); }
    size_t OrderCount() { return orders.Size(); }

private:
    static std::string OrderKey(const std::string& baseKey, const std::string& orderKey)
    {
        std::string key;
        AppendKeyField(key, baseKey);
        AppendKeyField(key, orderKey);
        return key;
    }

    KeptResults<Base> bases;
    KeptResults<Ordered> orders;
};

}  // namespace Vorn::Module
