#include "channel/standard_codec.h"

#include <bit>
#include <cstring>
#include <limits>
#include <string>

namespace halvex::channel {

namespace {

enum Type : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kFloat64 = 6,
  kString = 7,
  kUInt8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

// Lists and maps nest at most this deep, so a hostile message cannot exhaust the stack.
constexpr int kMaxDepth = 256;

// Indexes of EncodableVariant's alternatives, in declaration order.
enum Kind : size_t {
  kKindNull,
  kKindBool,
  kKindInt32,
  kKindInt64,
  kKindDouble,
  kKindString,
  kKindBytes,
  kKindInt32List,
  kKindInt64List,
  kKindDoubleList,
  kKindList,
  kKindMap,
  kKindFloatList,
};
static_assert(std::variant_size_v<EncodableVariant> == 13);
static_assert(std::is_same_v<std::variant_alternative_t<kKindMap, EncodableVariant>, EncodableMap>);
static_assert(
    std::is_same_v<std::variant_alternative_t<kKindFloatList, EncodableVariant>, std::vector<float>>);

constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;

size_t alignUp(size_t position, size_t alignment) {
  return (position + alignment - 1) & ~(alignment - 1);
}

template <typename T>
void storeLittleEndian(uint8_t* destination, T value) {
  if constexpr (kLittleEndianHost) {
    std::memcpy(destination, &value, sizeof(T));
  } else {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i) destination[i] = raw[sizeof(T) - 1 - i];
  }
}

template <typename T>
T loadLittleEndian(const uint8_t* source) {
  T value;
  if constexpr (kLittleEndianHost) {
    std::memcpy(&value, source, sizeof(T));
  } else {
    uint8_t raw[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) raw[i] = source[sizeof(T) - 1 - i];
    std::memcpy(&value, raw, sizeof(T));
  }
  return value;
}

size_t sizeFieldLength(size_t count) {
  if (count < 254) return 1;
  if (count <= 0xFFFF) return 3;
  if (count <= std::numeric_limits<uint32_t>::max()) return 5;
  throw CodecError("value too large for the codec (more than 2^32-1 elements)");
}

// Encoding runs in two passes: `measure` finds the exact end offset (padding depends on the
// absolute position), then `Writer` fills a buffer sized once, with no capacity checks per byte.
// Both passes must walk the value identically.
template <typename T>
size_t measureTypedList(const std::vector<T>& list, size_t position) {
  position += sizeFieldLength(list.size());
  return alignUp(position, sizeof(T)) + list.size() * sizeof(T);
}

size_t measure(const EncodableValue& value, size_t position, int depth) {
  ++position;  // type byte
  switch (value.index()) {
    case kKindNull:
    case kKindBool:
      return position;
    case kKindInt32:
      return position + 4;
    case kKindInt64:
      return position + 8;
    case kKindDouble:
      return alignUp(position, 8) + 8;
    case kKindString: {
      const auto& text = std::get<std::string>(value.variant());
      return position + sizeFieldLength(text.size()) + text.size();
    }
    case kKindBytes: {
      const auto& bytes = std::get<std::vector<uint8_t>>(value.variant());
      return position + sizeFieldLength(bytes.size()) + bytes.size();
    }
    case kKindInt32List:
      return measureTypedList(std::get<std::vector<int32_t>>(value.variant()), position);
    case kKindInt64List:
      return measureTypedList(std::get<std::vector<int64_t>>(value.variant()), position);
    case kKindDoubleList:
      return measureTypedList(std::get<std::vector<double>>(value.variant()), position);
    case kKindFloatList:
      return measureTypedList(std::get<std::vector<float>>(value.variant()), position);
    case kKindList: {
      if (depth >= kMaxDepth) throw CodecError("lists and maps nested too deeply to encode");
      const auto& list = std::get<EncodableList>(value.variant());
      position += sizeFieldLength(list.size());
      for (const auto& element : list) position = measure(element, position, depth + 1);
      return position;
    }
    case kKindMap: {
      if (depth >= kMaxDepth) throw CodecError("lists and maps nested too deeply to encode");
      const auto& map = std::get<EncodableMap>(value.variant());
      position += sizeFieldLength(map.size());
      for (const auto& [key, element] : map) {
        position = measure(key, position, depth + 1);
        position = measure(element, position, depth + 1);
      }
      return position;
    }
  }
  throw CodecError("value of unknown kind");
}

class Writer {
 public:
  Writer(uint8_t* buffer, size_t position) : buffer_(buffer), position_(position) {}

  size_t position() const { return position_; }

  void write(const EncodableValue& value) {
    switch (value.index()) {
      case kKindNull:
        putByte(kNull);
        return;
      case kKindBool:
        putByte(std::get<bool>(value.variant()) ? kTrue : kFalse);
        return;
      case kKindInt32:
        putByte(kInt32);
        putScalar(std::get<int32_t>(value.variant()));
        return;
      case kKindInt64:
        putByte(kInt64);
        putScalar(std::get<int64_t>(value.variant()));
        return;
      case kKindDouble:
        putByte(kFloat64);
        alignTo(8);
        putScalar(std::get<double>(value.variant()));
        return;
      case kKindString: {
        const auto& text = std::get<std::string>(value.variant());
        putByte(kString);
        putSize(text.size());
        putRaw(text.data(), text.size());
        return;
      }
      case kKindBytes: {
        const auto& bytes = std::get<std::vector<uint8_t>>(value.variant());
        putByte(kUInt8List);
        putSize(bytes.size());
        putRaw(bytes.data(), bytes.size());
        return;
      }
      case kKindInt32List:
        putTypedList(kInt32List, std::get<std::vector<int32_t>>(value.variant()));
        return;
      case kKindInt64List:
        putTypedList(kInt64List, std::get<std::vector<int64_t>>(value.variant()));
        return;
      case kKindDoubleList:
        putTypedList(kFloat64List, std::get<std::vector<double>>(value.variant()));
        return;
      case kKindFloatList:
        putTypedList(kFloat32List, std::get<std::vector<float>>(value.variant()));
        return;
      case kKindList: {
        const auto& list = std::get<EncodableList>(value.variant());
        putByte(kList);
        putSize(list.size());
        for (const auto& element : list) write(element);
        return;
      }
      case kKindMap: {
        const auto& map = std::get<EncodableMap>(value.variant());
        putByte(kMap);
        putSize(map.size());
        for (const auto& [key, element] : map) {
          write(key);
          write(element);
        }
        return;
      }
    }
  }

 private:
  void putByte(uint8_t byte) { buffer_[position_++] = byte; }

  template <typename T>
  void putScalar(T value) {
    storeLittleEndian(buffer_ + position_, value);
    position_ += sizeof(T);
  }

  void putRaw(const void* data, size_t size) {
    if (size == 0) return;
    std::memcpy(buffer_ + position_, data, size);
    position_ += size;
  }

  void putSize(size_t size) {
    if (size < 254) {
      putByte(static_cast<uint8_t>(size));
    } else if (size <= 0xFFFF) {
      putByte(254);
      putScalar(static_cast<uint16_t>(size));
    } else {
      putByte(255);
      putScalar(static_cast<uint32_t>(size));
    }
  }

  void alignTo(size_t alignment) {
    const size_t aligned = alignUp(position_, alignment);
    std::memset(buffer_ + position_, 0, aligned - position_);
    position_ = aligned;
  }

  template <typename T>
  void putTypedList(uint8_t type, const std::vector<T>& list) {
    putByte(type);
    putSize(list.size());
    alignTo(sizeof(T));
    if constexpr (kLittleEndianHost) {
      putRaw(list.data(), list.size() * sizeof(T));
    } else {
      for (T element : list) putScalar(element);
    }
  }

  uint8_t* buffer_;
  size_t position_;
};

template <typename T>
std::vector<T> copyTypedList(std::span<const uint8_t> raw) {
  std::vector<T> list(raw.size() / sizeof(T));
  if constexpr (kLittleEndianHost) {
    if (!raw.empty()) std::memcpy(list.data(), raw.data(), raw.size());
  } else {
    for (size_t i = 0; i < list.size(); ++i) list[i] = loadLittleEndian<T>(raw.data() + i * sizeof(T));
  }
  return list;
}

}  // namespace

Bytes StandardCodec::encode(const EncodableValue& value) {
  Bytes out;
  encodeTo(value, out);
  return out;
}

void StandardCodec::encodeTo(const EncodableValue& value, Bytes& out) {
  // Alignment counts from the start of OUT, which is the start of the message.
  const size_t start = out.size();
  const size_t end = measure(value, start, 0);
  out.resize(end);
  Writer writer(out.data(), start);
  writer.write(value);
}

EncodableValue StandardCodec::decode(std::span<const uint8_t> message) {
  CodecReader reader(message);
  EncodableValue value = reader.readValue();
  if (!reader.atEnd()) throw CodecError("trailing bytes after the value");
  return value;
}

EncodableValue CodecReader::readValue() { return readValue(0); }

uint8_t CodecReader::readByte() {
  if (position_ >= message_.size()) throw CodecError("message ends inside a value");
  return message_[position_++];
}

std::span<const uint8_t> CodecReader::take(size_t count) {
  if (count > message_.size() - position_) throw CodecError("message ends inside a value");
  auto taken = message_.subspan(position_, count);
  position_ += count;
  return taken;
}

void CodecReader::align(size_t alignment) {
  const size_t aligned = alignUp(position_, alignment);
  if (aligned > message_.size()) throw CodecError("message ends inside alignment padding");
  position_ = aligned;
}

uint32_t CodecReader::readSize() {
  const uint8_t first = readByte();
  if (first < 254) return first;
  if (first == 254) return loadLittleEndian<uint16_t>(take(2).data());
  return loadLittleEndian<uint32_t>(take(4).data());
}

EncodableValue CodecReader::readValue(int depth) {
  const uint8_t type = readByte();
  switch (type) {
    case kNull:
      return {};
    case kTrue:
      return true;
    case kFalse:
      return false;
    case kInt32:
      return loadLittleEndian<int32_t>(take(4).data());
    case kInt64:
      return loadLittleEndian<int64_t>(take(8).data());
    case kFloat64:
      align(8);
      return loadLittleEndian<double>(take(8).data());
    case kString: {
      const auto raw = take(readSize());
      return std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
    }
    case kUInt8List: {
      const auto raw = take(readSize());
      return std::vector<uint8_t>(raw.begin(), raw.end());
    }
    case kInt32List:
    case kInt64List:
    case kFloat64List:
    case kFloat32List: {
      const size_t count = readSize();
      const size_t elementSize = (type == kInt32List || type == kFloat32List) ? 4 : 8;
      align(elementSize);
      // Checked before multiplying so a declared count can never wrap around.
      if (count > (message_.size() - position_) / elementSize) {
        throw CodecError("typed list runs past the end of the message");
      }
      const auto raw = take(count * elementSize);
      switch (type) {
        case kInt32List:
          return copyTypedList<int32_t>(raw);
        case kInt64List:
          return copyTypedList<int64_t>(raw);
        case kFloat64List:
          return copyTypedList<double>(raw);
        default:
          return copyTypedList<float>(raw);
      }
    }
    case kList: {
      if (depth >= kMaxDepth) throw CodecError("lists and maps nested too deeply");
      const size_t count = readSize();
      // Every element takes at least one byte; a larger count is a lie and must not size memory.
      if (count > message_.size() - position_) throw CodecError("list runs past the end of the message");
      EncodableList list;
      list.reserve(count);
      for (size_t i = 0; i < count; ++i) list.push_back(readValue(depth + 1));
      return list;
    }
    case kMap: {
      if (depth >= kMaxDepth) throw CodecError("lists and maps nested too deeply");
      const size_t count = readSize();
      if (count > (message_.size() - position_) / 2) {
        throw CodecError("map runs past the end of the message");
      }
      EncodableMap map;
      for (size_t i = 0; i < count; ++i) {
        EncodableValue key = readValue(depth + 1);
        EncodableValue value = readValue(depth + 1);
        // Keys usually arrive sorted (our encoder writes them in order), so the end is the right
        // hint. A repeated key keeps its last value.
        map.insert_or_assign(map.end(), std::move(key), std::move(value));
      }
      return map;
    }
    default:
      throw CodecError("unknown type byte " + std::to_string(type));
  }
}

}  // namespace halvex::channel
