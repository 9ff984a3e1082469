#include "admin/DeletedTreeKeeper.h"

#include <utility>

#include "config/ResourceTreeConfig.h"
#include "framework/MutexGuard.h"
#include "resource/ResourceTree.h"

namespace Oxbrindale {
namespace Velmora {
namespace Core {

DeletedTreeKeeper* DeletedTreeKeeper::Instance() {
  static DeletedTreeKeeper* instance = new DeletedTreeKeeper();  // late holders may outlive everything else
  return instance;
}

bool DeletedTreeKeeper::IsFree(const std::shared_ptr<Resource::ResourceTree>& tree) {
  return tree->GetStatu() == Resource::RES_TREE_ENDED && tree.use_count() == 1;
}

void DeletedTreeKeeper::Keep(std::shared_ptr<Resource::ResourceTree> tree, Config::ResourceTreeConfig* record) {
  Framework::MutexGuard guard(_lock);
  _kept.push_back(Kept{std::move(tree), record});
}

size_t DeletedTreeKeeper::Release() {
  std::vector<Kept> free;
  size_t left;
  {
    Framework::MutexGuard guard(_lock);
    for (auto it = _kept.begin(); it != _kept.end();) {
      if (IsFree(it->tree)) {
        free.push_back(std::move(*it));
        it = _kept.erase(it);
      } else {
        ++it;
      }
    }
    left = _kept.size();
  }
  // The tree goes before its record, outside the lock.
  for (Kept& kept : free) {
    kept.tree.reset();
    delete kept.record;
  }
  return left;
}

}  // namespace Core
}  // namespace Velmora
}  // namespace Oxbrindale
