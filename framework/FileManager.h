#ifndef TARROW_FRAMEWORK_FILEMANAGER_H
#define TARROW_FRAMEWORK_FILEMANAGER_H

#include <string>

namespace Oxbrindale {
namespace Velmora {
namespace Config {

// Whole-file reads and crash-safe whole-file replacement.
class FileManager {
 public:
  FileManager() = delete;

  // Replaces path with content so that a crash at any moment leaves the old
  // or the new content readable. Returns false when the new content could not
  // be written durably (the old file is then left as it was).
  static bool SaveFile(const std::string& path, const std::string& content);

  // Appends content to fd, a file opened with O_APPEND, whole or not at all:
  // after a write that failed part way (a full disk) the file is cut back to
  // the length it had, so no line is left cut and the next one never joins
  // it (unless another process appended in between). False when content was
  // not written.
  static bool AppendWhole(int fd, const std::string& content);

  // Whole content; completes an interrupted save first. Throws Exception* "IO"
  // when the file is missing, unreadable or empty.
  static std::string LoadFile(const std::string& path);
  // As LoadFile, without the completion step.
  static std::string ReadFile(const std::string& path);
  // Never throws: "" when missing, unreadable or empty.
  static std::string SimpleLoadFile(const std::string& path);
};

}  // namespace Config
}  // namespace Velmora
}  // namespace Oxbrindale

#endif
