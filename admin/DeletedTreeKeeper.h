#ifndef TARROW_ADMIN_DELETEDTREEKEEPER_H
#define TARROW_ADMIN_DELETEDTREEKEEPER_H

#include <cstddef>
#include <memory>
#include <vector>

#include "framework/Mutex.h"
#include "framework/NonCopyable.h"

namespace Oxbrindale {
namespace Velmora {
namespace Config {
class ResourceTreeConfig;
}
namespace Resource {
class ResourceTree;
}
namespace Core {

// Deleted resource trees that someone (a takeover command waiting for the
// machine, a peer request) still held when their deletion stopped waiting.
// Each keeps its record, which the store no longer lists, until the tree has
// ended and the keeper's handle is the last one; then the tree goes and the
// record is freed. Process-wide; the console server's sweeper and every tree
// deletion release what is free.
class DeletedTreeKeeper : Framework::NonCopyable {
 public:
  static DeletedTreeKeeper* Instance();

  // Takes over the handle and the record (record is tree's).
  void Keep(std::shared_ptr<Resource::ResourceTree> tree, Config::ResourceTreeConfig* record);
  // Frees every tree no one else holds any more and its record; answers how
  // many are still kept.
  size_t Release();

  // A tree that has ended and is held by this handle alone.
  static bool IsFree(const std::shared_ptr<Resource::ResourceTree>& tree);

 private:
  struct Kept {
    std::shared_ptr<Resource::ResourceTree> tree;
    Config::ResourceTreeConfig* record;
  };
  Framework::Mutex _lock;
  std::vector<Kept> _kept;  // under _lock
};

}  // namespace Core
}  // namespace Velmora
}  // namespace Oxbrindale

#endif
