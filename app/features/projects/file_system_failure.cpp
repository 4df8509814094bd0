/*
 * Turns an errno value into a short Chinese reason and builds the one-sentence message of
 * FileSystemFailure from the attempted operation, the path and that reason. systemReason gives
 * fixed wording for common codes and the C library's text for the rest.
 */
#include "app/features/projects/file_system_failure.h"

#include <cerrno>
#include <cstring>

namespace halvex::projects {

// EACCES and EPERM share one phrase, as do EMFILE and ENFILE; any code without a case falls
// through to strerror, decoded from the local 8-bit encoding.
QString systemReason(int osError) {
  switch (osError) {
    case ENOENT:
      return QStringLiteral("文件或目录不存在");
    case EEXIST:
      return QStringLiteral("文件已存在");
    case EACCES:
    case EPERM:
      return QStringLiteral("没有访问权限");
    case ENOTDIR:
      return QStringLiteral("路径中的一段不是目录");
    case EISDIR:
      return QStringLiteral("这是一个目录");
    case ENAMETOOLONG:
      return QStringLiteral("文件名过长");
    case ENOSPC:
      return QStringLiteral("磁盘空间不足");
    case EROFS:
      return QStringLiteral("文件系统只读");
    case ELOOP:
      return QStringLiteral("路径包含链接");
    case EMFILE:
    case ENFILE:
      return QStringLiteral("打开的文件过多");
    case ENOTEMPTY:
      return QStringLiteral("目录不为空");
    case EBUSY:
      return QStringLiteral("文件正被占用");
    case EIO:
      return QStringLiteral("读写设备出错");
    default:
      break;
  }
  return QString::fromLocal8Bit(std::strerror(osError));
}

// The message runs operation, path in corner brackets, reason, then the raw number, so a failed
// open of /a with ENOENT reads 无法打开「/a」：文件或目录不存在（errno N）。 where N is the platform's ENOENT value.
FileSystemFailure::FileSystemFailure(const QString& operation, const QString& path, int osError)
    : LocalFailure(QStringLiteral("无法") + operation + QStringLiteral("「") + path + QStringLiteral("」：") +
                   systemReason(osError) + QStringLiteral("（errno ") + QString::number(osError) +
                   QStringLiteral("）。")),
      osError_(osError) {}

}  // namespace halvex::projects
