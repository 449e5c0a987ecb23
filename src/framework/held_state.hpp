#pragma once
// A managed state's lock as a call holds it while its handler runs.

#include <memory>
#include <typeinfo>

namespace velto::fw {

// A managed state's lock taken for a call before its handler runs; empty when the state is
// not managed.
struct HeldState {
    const std::type_info* type = nullptr;  // the state's type, S in fw::Shared<T> form
    std::shared_ptr<void> guard{};         // keeps the state and its S::Guard
};

}  // namespace velto::fw
