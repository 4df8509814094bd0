#pragma once

// The block-level delta: a new package built from the blocks of the installed base installer
// that it shares, plus ranged requests for the missing ones. A block manifest published next to
// the package lists the package's blocks, cut by content-defined chunking; the base is cut the
// same way and indexed by block digest. Only a result whose SHA-256 matches is kept.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/async/cancel_token.h"

class QNetworkAccessManager;

namespace halvex::updates {

inline constexpr qint64 kMinBlock = 32768;
inline constexpr qint64 kMaxBlock = 262144;

// The gear table of the chunking rule.
const std::array<std::uint32_t, 256>& gearTable();

// Cuts a stream into blocks: feed it bytes, and it reports each block's end.
class Chunker {
 public:
  // Feeds BYTES; calls BLOCK_END(length of bytes of this call that belong to the finished block)
  // at each block end. Answers nothing; the caller keeps the bytes.
  template <typename BlockEnd>
  void feed(const unsigned char* bytes, qsizetype count, BlockEnd&& blockEnd) {
    const auto& gear = gearTable();
    qsizetype start = 0;
    for (qsizetype i = 0; i < count; ++i) {
      ++length_;
      hash_ = (hash_ << 1) + gear[bytes[i]];
      if (length_ >= kMaxBlock || (length_ >= kMinBlock && (hash_ & 0xFFFF) == 0)) {
        blockEnd(start, i + 1 - start);
        start = i + 1;
        length_ = 0;
        hash_ = 0;
      }
    }
  }
  qint64 pending() const { return length_; }

 private:
  std::uint32_t hash_ = 0;
  qint64 length_ = 0;
};

struct ManifestBlock {
  QByteArray digest;  // 64 lowercase hexadecimal digits
  qint64 length = 0;
};

// The manifest's blocks when it keeps every rule for a package of SIZE bytes with DIGEST, else
// none.
std::optional<std::vector<ManifestBlock>> parseManifest(const QByteArray& manifest, const QString& digest, qint64 size);

// The largest manifest a package of SIZE bytes may have.
qint64 manifestCap(qint64 size);

// The base's block digests (lowercase hexadecimal) and their offsets; the later offset wins.
using BaseIndex = std::unordered_map<QByteArray, qint64>;
// Reads PATH as a stream; none when it cannot be read. Blocking.
std::optional<BaseIndex> indexBase(const QString& path);
// The same on a worker.
QCoro::Task<std::optional<BaseIndex>> indexInWorker(QString path);

// Builds PART from BASE_INSTALLER and the missing ranges of PACKAGE_URL, or leaves nothing. Raises
// only UpdateCancelled; every other problem ends the delta silently.
QCoro::Task<> assembleFromBase(QNetworkAccessManager& network, QUrl packageUrl, QString digest, qint64 size,
                               QString baseInstaller, QString part, std::optional<CancelToken> cancelToken,
                               std::function<void(qint64 assembled)> progress);

}  // namespace halvex::updates
