// Takes a fuzz input apart front to back: small numbers, length-prefixed pieces and the rest. Every
// read past the end yields zeros or an empty piece, so a harness never checks sizes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class FuzzReader {
 public:
  FuzzReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t Word() {
    const uint16_t high = Byte();
    return static_cast<uint16_t>(high << 8 | Byte());
  }
  uint32_t Dword() {
    const uint32_t high = Word();
    return high << 16 | Word();
  }
  // The next `count` bytes (fewer at the end).
  std::vector<uint8_t> Bytes(size_t count) {
    const size_t n = count < size_ - at_ ? count : size_ - at_;
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }
  // A piece led by its 16-bit length.
  std::vector<uint8_t> Piece() { return Bytes(Word()); }
  // A text up to the next NUL or the end; the NUL is consumed.
  std::string Text() {
    std::string out;
    while (at_ < size_ && data_[at_] != 0) out.push_back(static_cast<char>(data_[at_++]));
    if (at_ < size_) ++at_;
    return out;
  }
  std::vector<uint8_t> Rest() { return Bytes(size_ - at_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};
