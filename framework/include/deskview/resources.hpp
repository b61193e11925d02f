// The resource table: objects whose release belongs to the clean-up before exit.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace deskview {

class Resource {
 public:
  virtual ~Resource() = default;
};

using ResourceId = std::uint32_t;

class ResourceTable {
 public:
  ResourceId add(std::unique_ptr<Resource> resource);
  // Drops one resource; false when the id is unknown.
  bool close(ResourceId id);
  // Releases every resource, newest first.
  void clear();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<ResourceId, std::unique_ptr<Resource>> items_;
  ResourceId next_ = 1;
};

}  // namespace deskview
