#ifndef TZDS_PLATFORM_UNKNOWN_H_
#define TZDS_PLATFORM_UNKNOWN_H_

// Unknown is the root of every interface that is handed between objects
// (sinks, event handlers, companion components, page elements).  Objects
// are held by std::shared_ptr; asking an object for an interface is a
// dynamic cast, and "the same object" means the same pointer.

#include <memory>

namespace tzds {

class Unknown {
 public:
  virtual ~Unknown() = default;
};

// The interface I of `object`, or null when it does not offer it.
template <typename I, typename From>
std::shared_ptr<I> QueryInterface(const std::shared_ptr<From>& object) {
  return std::dynamic_pointer_cast<I>(object);
}

}  // namespace tzds

#endif  // TZDS_PLATFORM_UNKNOWN_H_
