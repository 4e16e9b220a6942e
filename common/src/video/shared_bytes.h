#pragma once
// A read-only slice of a shared buffer: the datagrams of one send are written into one buffer
// and handed out, kept for resends and sent without copying.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tarvi_common::video {

class SharedBytes {
public:
  SharedBytes() = default;
  SharedBytes(std::shared_ptr<const std::vector<uint8_t>> buffer, size_t offset, size_t size)
      : buffer_(std::move(buffer)), offset_(offset), size_(size) {}
  explicit SharedBytes(std::vector<uint8_t> bytes) {
    size_ = bytes.size();
    buffer_ = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  }

  std::span<const uint8_t> span() const {
    return buffer_ ? std::span(buffer_->data() + offset_, size_) : std::span<const uint8_t>();
  }
  size_t size() const { return size_; }

private:
  std::shared_ptr<const std::vector<uint8_t>> buffer_;
  size_t offset_ = 0;
  size_t size_ = 0;
};

} // namespace tarvi_common::video
